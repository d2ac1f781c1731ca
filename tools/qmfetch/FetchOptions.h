// The command line of qmfetch: what to fetch, where the body goes and how
// long to wait, or what to explain or check instead. Pure parsing, no
// platform call.
#pragma once

#include <string>
#include <vector>

namespace qmfetch
{
constexpr unsigned long kDefaultTimeoutSeconds = 30;
constexpr unsigned long kMaxTimeoutSeconds = 86400;
// What --check ends with when a resource it checked is not served: no
// result code, so that a script tells it from a check that could not run.
constexpr int kNotAllServedExitCode = 1;

enum class EToolMode
{
    kFetch,
    // The handler's decision on the URL, without fetching it.
    kExplain,
    // Where the product list is read from and what it lists.
    kProducts,
    // The page at the URL and every resource it names, each fetched.
    kCheck,
};

struct CFetchOptions
{
    EToolMode mode = EToolMode::kFetch;
    std::wstring sUrl;
    // Empty: the body goes to standard output.
    std::wstring sOutputPath;
    // With --check: the limit of each fetch.
    unsigned long dwTimeoutSeconds = kDefaultTimeoutSeconds;
    // With --explain: one JSON object instead of lines for a reader.
    bool bJson = false;
    bool bHelp = false;
};

// Parses the arguments after the program name. On a usage error answers
// false and says why in sError.
bool ParseOptions(const std::vector<std::wstring>& arguments, CFetchOptions& options, std::wstring& sError);

// The text of --help, the reason ids of --explain among it.
std::wstring UsageText();
} // namespace qmfetch
