// qmlist: adds a product to, or removes one from, the shared list of
// installed products that the quillmarsh: handler serves, or shows it; what
// a product's installer runs. Exit codes: ListOptions.h.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/shared/Console.h"
#include "tools/qmlist/ListFile.h"
#include "tools/qmlist/ListOptions.h"

namespace
{
using namespace qmlist;

int Run(int argc, wchar_t* argv[])
{
    const std::vector<std::wstring> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    CListOptions options;
    std::wstring sError;
    if (!ParseOptions(arguments, options, sError))
    {
        tools::WriteStd(STD_ERROR_HANDLE, L"qmlist: " + sError + L"\n\n" + UsageText());
        return static_cast<int>(EExitCode::kUsage);
    }
    if (options.bHelp)
    {
        tools::WriteStd(STD_OUTPUT_HANDLE, UsageText());
        return static_cast<int>(EExitCode::kDone);
    }
    CListOutcome outcome;
    if (options.command == ECommand::kShow)
    {
        outcome = ShowList();
        std::wstring sLines;
        for (const std::wstring& sName : outcome.listed)
            sLines += sName + L"\n";
        tools::WriteStd(STD_OUTPUT_HANDLE, sLines);
    }
    else
    {
        const EListEdit edit = options.command == ECommand::kAdd ? EListEdit::kAdd : EListEdit::kRemove;
        outcome = ChangeList(edit, options.sName, options.dwWaitSeconds * 1000);
    }
    // show keeps standard output for the names.
    if (!outcome.sMessage.empty())
    {
        const bool bToError = outcome.code != EExitCode::kDone || options.command == ECommand::kShow;
        tools::WriteStd(bToError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, L"qmlist: " + outcome.sMessage + L"\n");
    }
    return static_cast<int>(outcome.code);
}
} // namespace

int wmain(int argc, wchar_t* argv[])
{
    try
    {
        return Run(argc, argv);
    }
    catch (...)
    {
        tools::WriteStd(STD_ERROR_HANDLE, L"qmlist: out of memory\n");
        return static_cast<int>(EExitCode::kWriteFailed);
    }
}
