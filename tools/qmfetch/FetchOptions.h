// The command line of qmfetch: what to fetch, where the body goes and how
// long to wait. Pure parsing, no platform call.
#pragma once

#include <string>
#include <vector>

namespace qmfetch
{
constexpr unsigned long kDefaultTimeoutSeconds = 30;
constexpr unsigned long kMaxTimeoutSeconds = 86400;

struct CFetchOptions
{
    std::wstring sUrl;
    // Empty: the body goes to standard output.
    std::wstring sOutputPath;
    unsigned long dwTimeoutSeconds = kDefaultTimeoutSeconds;
    bool bHelp = false;
};

// Parses the arguments after the program name. On a usage error answers
// false and says why in sError.
bool ParseOptions(const std::vector<std::wstring>& arguments, CFetchOptions& options, std::wstring& sError);

// The text of --help.
const wchar_t* UsageText();
} // namespace qmfetch
