#include "tools/qmfetch/FetchOptions.h"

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
    bool bFetchOption = false;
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
            bFetchOption = true;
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
            bFetchOption = true;
        }
        else if (sArgument == L"--explain")
        {
            bExplain = true;
        }
        else if (sArgument == L"--products")
        {
            bProducts = true;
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
    if (bExplain && bProducts)
    {
        sError = L"--explain and --products do not go together";
        return false;
    }
    if (parsed.bJson && !bExplain)
    {
        sError = L"--json goes with --explain";
        return false;
    }
    if ((bExplain || bProducts) && bFetchOption)
    {
        sError = std::wstring(L"-o and --timeout are for fetching, not for ") + (bExplain ? L"--explain" : L"--products");
        return false;
    }
    if (bProducts && !parsed.sUrl.empty())
    {
        sError = L"--products takes no URL";
        return false;
    }
    parsed.mode = bExplain ? EToolMode::kExplain : bProducts ? EToolMode::kProducts : EToolMode::kFetch;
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
        L"       qmfetch --products\n"
        L"\n"
        L"Fetches URL through the URL-moniker layer as a browser does, and\n"
        L"reports each progress report, data notification, the content type,\n"
        L"byte count and result on standard error; the body goes to standard output.\n"
        L"\n"
        L"  -o FILE            write the body to FILE instead; FILE is only\n"
        L"                     written when the whole fetch succeeds\n"
        L"  --timeout SECONDS  give up after SECONDS (1 to 86400, default 30)\n"
        L"  --explain          fetch nothing: run the handler's own decision on\n"
        L"                     URL as urlmon hands it over, say whether urlmon\n"
        L"                     reaches the handler here, and print each step,\n"
        L"                     the verdict, near misses and the result code\n"
        L"  --json             with --explain: one JSON object instead\n"
        L"  --products         where the product list is read from, and each\n"
        L"                     listed product with whether its folder exists\n"
        L"  -h, --help         show this text\n"
        L"\n"
        L"Reasons of --explain, with the result code a fetch gets:\n";
    sText += ReasonTable();
    sText += L"\n"
             L"Exit code: 0 on success, otherwise the failing result code, such as\n"
             L"0x800C0005 (INET_E_RESOURCE_NOT_FOUND); --explain ends with the code\n"
             L"a fetch gets. A Linux shell under Wine sees only the low 8 bits of\n"
             L"it; the \"result:\" line always shows all of it.\n"
             L"\n"
             L"Example: qmfetch -o page.html quillmarsh://MyProduct/index.html\n"
             L"         qmfetch --explain quillmarsh://MyProduct/index.html\n";
    return sText;
}
} // namespace qmfetch
