#include "tools/qmlist/ListOptions.h"

#include <cwchar>

namespace qmlist
{
const CExitCodeRow kExitCodes[10] = {
    {EExitCode::kDone, L"done, or nothing to do (the name was listed already, or was not listed)"},
    {EExitCode::kUsage, L"usage: an unknown command or option, or a missing or extra argument"},
    {EExitCode::kNameRefused, L"add: the name can never be listed so that the handler serves it; remove: no entry "
                              L"of the list can be written so (empty, or with a comma or a line end)"},
    {EExitCode::kNoCommonFiles, L"no place for the list: the Common Files variable gives no usable folder, or the "
                                L"shared folder cannot be made"},
    {EExitCode::kListBusy, L"another writer held the list's mutex for the whole wait (or the mutex could not be had)"},
    {EExitCode::kUnreadable, L"the list cannot be read, or its bytes are not text in its own encoding"},
    {EExitCode::kEncoding, L"the list's encoding cannot hold the name (an ANSI list and a name beyond its code "
                           L"page) or is one qmlist does not write (UTF-16BE)"},
    {EExitCode::kWriteFailed, L"the new list could not be written or put in place; the old one is unchanged"},
    {EExitCode::kReadsBackOtherwise, L"the changed list would not read back as intended (a layout the profile "
                                     L"service reads otherwise, or past the 65,535 characters the handler reads); "
                                     L"nothing was changed"},
    {EExitCode::kReadOnly, L"the list is read-only; it is left as it is"},
};

namespace
{
bool ParseSeconds(const std::wstring& sText, unsigned long& dwSeconds)
{
    if (sText.empty() || sText.size() > 7 || sText.find_first_not_of(L"0123456789") != std::wstring::npos)
        return false;
    const unsigned long dwValue = std::wcstoul(sText.c_str(), nullptr, 10);
    if (dwValue > kMaxWaitSeconds)
        return false;
    dwSeconds = dwValue;
    return true;
}
} // namespace

bool ParseOptions(const std::vector<std::wstring>& arguments, CListOptions& options, std::wstring& sError)
{
    std::vector<std::wstring> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::wstring& sArgument = arguments[i];
        if (sArgument == L"--help" || sArgument == L"-h" || sArgument == L"/?")
        {
            options.bHelp = true;
            return true;
        }
        if (sArgument == L"--wait")
        {
            if (i + 1 == arguments.size() || !ParseSeconds(arguments[i + 1], options.dwWaitSeconds))
            {
                sError = L"--wait takes a number of seconds, at most " + std::to_wstring(kMaxWaitSeconds);
                return false;
            }
            ++i;
            continue;
        }
        // "--" ends the options: a name may begin with "-".
        if (sArgument == L"--")
        {
            positional.insert(positional.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              arguments.end());
            break;
        }
        if (sArgument.size() > 1 && sArgument[0] == L'-')
        {
            sError = L"unknown option " + sArgument;
            return false;
        }
        positional.push_back(sArgument);
    }
    if (positional.empty())
    {
        sError = L"no command: add, remove or show";
        return false;
    }
    const std::wstring& sCommand = positional[0];
    if (sCommand == L"show")
    {
        if (positional.size() != 1)
        {
            sError = L"show takes no name";
            return false;
        }
        options.command = ECommand::kShow;
        return true;
    }
    if (sCommand != L"add" && sCommand != L"remove")
    {
        sError = L"unknown command " + sCommand;
        return false;
    }
    if (positional.size() != 2)
    {
        sError = sCommand + L" takes one name";
        return false;
    }
    options.command = sCommand == L"add" ? ECommand::kAdd : ECommand::kRemove;
    options.sName = positional[1];
    return true;
}

std::wstring UsageText()
{
    std::wstring sText =
        L"usage: qmlist [--wait SECONDS] add NAME\n"
        L"       qmlist [--wait SECONDS] remove NAME\n"
        L"       qmlist show\n"
        L"\n"
        L"Keeps the list of installed products that the quillmarsh: handler serves: key \"dependencies\"\n"
        L"of section \"InstalledProducts\" of InstalledProducts.ini in the shared folder under Common\n"
        L"Files, found as the handler finds it. add puts NAME after the last listed name, remove takes\n"
        L"out every entry written as NAME, one that add would refuse too; both succeed when there is\n"
        L"nothing to do. Names are compared exactly (letter case and blanks count). show prints the\n"
        L"listed names as the handler reads them, one a line.\n"
        L"\n"
        L"A change owns the list's named mutex while it works, waiting for another writer at most\n"
        L"--wait seconds (default " +
        std::to_wstring(kDefaultWaitSeconds) +
        L"), and replaces the file whole: every other name, line, section and\n"
        L"comment, the file's encoding and its line ends are kept. A missing folder or file is made\n"
        L"(UTF-16LE); a read-only list is left alone.\n"
        L"\"--\" ends the options, for a name that begins with \"-\".\n"
        L"\n"
        L"Exit codes:\n";
    for (const CExitCodeRow& row : kExitCodes)
        sText += L"  " + std::to_wstring(static_cast<int>(row.code)) + L"  " + row.pszMeaning + L"\n";
    return sText;
}
} // namespace qmlist
