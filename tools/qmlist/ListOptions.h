// The command line of qmlist and its exit codes. Pure parsing, no platform
// call.
#pragma once

#include <string>
#include <vector>

namespace qmlist
{
constexpr unsigned long kDefaultWaitSeconds = 10;
constexpr unsigned long kMaxWaitSeconds = 3600;

enum class ECommand
{
    kShow,
    kAdd,
    kRemove,
};

struct CListOptions
{
    ECommand command = ECommand::kShow;
    std::wstring sName;
    // How long a change waits for another writer of the list.
    unsigned long dwWaitSeconds = kDefaultWaitSeconds;
    bool bHelp = false;
};

// What the process answers; scripts rely on the numbers.
enum class EExitCode : int
{
    kDone = 0,
    kUsage = 2,
    kNameRefused = 3,
    kNoCommonFiles = 4,
    kListBusy = 5,
    kUnreadable = 6,
    kEncoding = 7,
    kWriteFailed = 8,
    kReadsBackOtherwise = 9,
    kReadOnly = 10,
};

struct CExitCodeRow
{
    EExitCode code;
    const wchar_t* pszMeaning;
};

// Every exit code with what it means, for --help and docs/product-authors.md.
extern const CExitCodeRow kExitCodes[10];

// Parses the arguments after the program name. On a usage error answers
// false and says why in sError.
bool ParseOptions(const std::vector<std::wstring>& arguments, CListOptions& options, std::wstring& sError);

// The text of --help, the exit codes among it.
std::wstring UsageText();
} // namespace qmlist
