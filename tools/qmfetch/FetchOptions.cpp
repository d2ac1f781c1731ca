#include "tools/qmfetch/FetchOptions.h"

#include <utility>

#include "tools/qmfetch/ExplainText.h"

namespace qmfetch
{
namespace
{
// Whole seconds, 1 to the limit; no sign, no blanks, no suffix.
bool ParseSeconds(const std::wstring& sText, unsigned long& dwSeconds)
{
    if (sText.empty() || sText.size() > 6)
        return false;
    unsigned long dwValue = 0;
    for (const wchar_t ch : sText)
    {
        if (ch < L'0' || ch > L'9')
            return false;
        dwValue = dwValue * 10 + static_cast<unsigned long>(ch - L'0');
    }
    if (dwValue == 0 || dwValue > kMaxTimeoutSeconds)
        return false;
    dwSeconds = dwValue;
    return true;
}
} // namespace

bool ParseOptions(const std::vector<std::wstring>& arguments, CFetchOptions& options, std::wstring& sError)
{
    CFetchOptions parsed;
    bool bOptionsEnded = false;
    bool bExplain = false;
    bool bProducts = false;
    bool bCheck = false;
    bool bOutputFile = false;
    bool bTimeout = false;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::wstring& sArgument = arguments[i];
        const bool bIsOption = !bOptionsEnded && sArgument.size() > 1 && sArgument[0] == L'-';
        if (!bIsOption)
        {
            if (!parsed.sUrl.empty())
            {
                sError = L"only one URL may be given, \"" + sArgument + L"\" is a second one";
                return false;
            }
            if (sArgument.empty())
            {
                sError = L"the URL is empty";
                return false;
            }
            parsed.sUrl = sArgument;
            continue;
        }
        if (sArgument == L"--")
        {
            bOptionsEnded = true;
        }
        else if (sArgument == L"-h" || sArgument == L"--help" || sArgument == L"-?" || sArgument == L"/?")
        {
            parsed.bHelp = true;
        }
        else if (sArgument == L"-o")
        {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty())
            {
                sError = L"-o needs a file name";
                return false;
            }
            parsed.sOutputPath = arguments[++i];
            bOutputFile = true;
        }
        else if (sArgument == L"--timeout" || sArgument.compare(0, 10, L"--timeout=") == 0)
        {
            std::wstring sValue;
            if (sArgument.size() > 9)
                sValue = sArgument.substr(10);
            else if (i + 1 < arguments.size())
                sValue = arguments[++i];
            if (!ParseSeconds(sValue, parsed.dwTimeoutSeconds))
            {
                sError = L"--timeout needs whole seconds from 1 to " + std::to_wstring(kMaxTimeoutSeconds) +
                         L", not \"" + sValue + L"\"";
                return false;
            }
            bTimeout = true;
        }
        else if (sArgument == L"--explain")
        {
            bExplain = true;
        }
        else if (sArgument == L"--products")
        {
            bProducts = true;
        }
        else if (sArgument == L"--check")
        {
            bCheck = true;
        }
        else if (sArgument == L"--json")
        {
            parsed.bJson = true;
        }
        else
        {
            sError = L"unknown option \"" + sArgument + L"\"";
            return false;
        }
    }
    // The first two of the modes given, in this order.
    std::vector<const wchar_t*> modes;
    for (const auto& [bGiven, pszOption] : {std::pair{bExplain, L"--explain"}, std::pair{bCheck, L"--check"},
                                            std::pair{bProducts, L"--products"}})
    {
        if (bGiven)
            modes.push_back(pszOption);
    }
    if (modes.size() > 1)
    {
        sError = std::wstring(modes[0]) + L" and " + modes[1] + L" do not go together";
        return false;
    }
    if (parsed.bJson && !bExplain)
    {
        sError = L"--json goes with --explain";
        return false;
    }
    if ((bExplain || bProducts) && (bOutputFile || bTimeout))
    {
        sError = std::wstring(L"-o and --timeout are for fetching, not for ") + (bExplain ? L"--explain" : L"--products");
        return false;
    }
    if (bCheck && bOutputFile)
    {
        sError = L"-o is for fetching one URL, not for --check";
        return false;
    }
    if (bProducts && !parsed.sUrl.empty())
    {
        sError = L"--products takes no URL";
        return false;
    }
    parsed.mode = bExplain    ? EToolMode::kExplain
                  : bProducts ? EToolMode::kProducts
                  : bCheck    ? EToolMode::kCheck
                              : EToolMode::kFetch;
    if (!parsed.bHelp && !bProducts && parsed.sUrl.empty())
    {
        sError = L"no URL given";
        return false;
    }
    options = std::move(parsed);
    return true;
}

std::wstring UsageText()
{
    std::wstring sText =
        L"Usage: qmfetch [-o FILE] [--timeout SECONDS] URL\n"
        L"       qmfetch --explain [--json] URL\n"
        L"       qmfetch --check [--timeout SECONDS] URL\n"
        L"       qmfetch --products\n"
        L"\n"
        L"Fetches URL as a browser does (an asynchronous URL-moniker bind, read through\n"
        L"Read) and reports each progress report, data notification, the content type,\n"
        L"byte count and result on standard error; the body goes to standard output.\n"
        L"\n"
        L"  -o FILE            write the body to FILE, only once the whole fetch succeeds\n"
        L"  --timeout SECONDS  give up after SECONDS (1 to 86400, default 30)\n"
        L"  --explain          fetch nothing: print the handler's own decision on URL as\n"
        L"                     urlmon hands it over, step by step, whether urlmon reaches\n"
        L"                     it, the verdict, near misses and the result code of a fetch\n"
        L"  --json             with --explain: one JSON object instead\n"
        L"  --check            fetch the page at URL and each resource that it and its\n"
        L"                     stylesheets name; one line each on standard output: served\n"
        L"                     and its content type, refused and its reason, or why not\n"
        L"  --products         the product list's place, each listed product, its folder\n"
        L"  -h, --help         show this text\n"
        L"\n"
        L"Reasons of --explain and --check, with the result code a fetch gets:\n";
    sText += ReasonTable();
    sText += L"\n"
             L"Exit code: 0 on success, otherwise the failing result code, such as 0x800C0005\n"
             L"(INET_E_RESOURCE_NOT_FOUND); --explain ends with the code a fetch gets, --check\n"
             L"with " + std::to_wstring(kNotAllServedExitCode) +
             L" when a resource is not served. A Linux shell under Wine sees only the\n"
             L"low 8 bits of a code; the \"result:\" line always shows all of it.\n"
             L"\n"
             L"Example: qmfetch -o page.html quillmarsh://MyProduct/index.html\n"
             L"         qmfetch --check quillmarsh://MyProduct/index.html\n";
    return sText;
}
} // namespace qmfetch
