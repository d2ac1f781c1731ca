// qmfetch: fetches one URL through the URL-moniker layer and shows, on
// standard error, what the layer and the scheme's handler report on the way;
// or explains the handler's decision on a URL, or the product list; or
// checks a page and every resource it names.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ApartmentScope.h"
#include "protocol/RequestDecision.h"
#include "tools/qmfetch/BodyOutput.h"
#include "tools/qmfetch/CheckText.h"
#include "tools/qmfetch/ExplainJson.h"
#include "tools/qmfetch/ExplainText.h"
#include "tools/qmfetch/Fetch.h"
#include "tools/qmfetch/FetchOptions.h"
#include "tools/qmfetch/PageCheck.h"
#include "tools/qmfetch/Report.h"
#include "tools/qmfetch/ResultNames.h"
#include "tools/qmfetch/Watchdog.h"
#include "tools/shared/Console.h"

namespace
{
using namespace qmfetch;

// After its own deadline the message loop aborts the bind; the watchdog
// only acts when that cannot happen.
constexpr DWORD kWatchdogGraceMs = 3000;

void WriteUsage(const std::wstring& sText, bool bToStandardOutput)
{
    tools::WriteStd(bToStandardOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, sText);
}

// The handler's decision, made here as the handler makes it; nothing is
// fetched and nothing needs to be registered. Ends with the result code
// that a fetch would get.
int Explain(const CFetchOptions& options)
{
    // urlmon's parsing of the URL needs COM.
    CApartmentScope apartment;
    if (FAILED(apartment.Result()))
    {
        WriteUsage(L"qmfetch: COM cannot be initialised: " + DescribeResult(apartment.Result()) + L"\n", false);
        return static_cast<int>(apartment.Result());
    }
    const CExplanation explanation = ExplainUrl(options.sUrl);
    const HANDLE hOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (options.bJson)
    {
        const std::string sJson = ExplainJson(explanation);
        DWORD dwWritten = 0;
        ::WriteFile(hOut, sJson.data(), static_cast<DWORD>(sJson.size()), &dwWritten, nullptr);
    }
    else
    {
        WriteText(hOut, IsConsole(hOut), ExplainText(explanation));
    }
    const HRESULT hrResult = FetchResult(explanation.verdict, explanation.diagnosis);
    return SUCCEEDED(hrResult) ? 0 : static_cast<int>(hrResult);
}

// The page and what it names, each fetched and decided on, one line each on
// standard output.
int Check(const CFetchOptions& options)
{
    CApartmentScope apartment;
    if (FAILED(apartment.Result()))
    {
        WriteUsage(L"qmfetch: COM cannot be initialised: " + DescribeResult(apartment.Result()) + L"\n", false);
        return static_cast<int>(apartment.Result());
    }
    // Standard error hears only from the watchdog.
    CReport report;
    const DWORD dwTimeoutMs = options.dwTimeoutSeconds * 1000;
    const std::vector<CCheckedResource> resources =
        CheckPage(options.sUrl, dwTimeoutMs, dwTimeoutMs + kWatchdogGraceMs, report);
    if (resources.front().state == ECheckState::kNotChecked)
    {
        WriteUsage(L"qmfetch: --check checks " + std::wstring(kCheckedScheme) + L": pages, not " +
                       resources.front().sScheme + L": ones\n",
                   false);
        return static_cast<int>(E_INVALIDARG);
    }
    tools::WriteStd(STD_OUTPUT_HANDLE, CheckText(resources));
    const bool bAllServed = std::none_of(resources.begin(), resources.end(),
                                         [](const CCheckedResource& resource) { return IsProblem(resource.state); });
    return bAllServed ? 0 : kNotAllServedExitCode;
}

int ListProducts()
{
    tools::WriteStd(STD_OUTPUT_HANDLE, ProductsText(GatherProducts()));
    return 0;
}

int Run(int argc, wchar_t* argv[])
{
    std::vector<std::wstring> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    CFetchOptions options;
    std::wstring sError;
    if (!ParseOptions(arguments, options, sError))
    {
        WriteUsage((L"qmfetch: " + sError + L"\n\n").c_str(), false);
        WriteUsage(UsageText(), false);
        return static_cast<int>(E_INVALIDARG);
    }
    if (options.bHelp)
    {
        WriteUsage(UsageText(), true);
        return 0;
    }
    if (options.mode == EToolMode::kExplain)
        return Explain(options);
    if (options.mode == EToolMode::kProducts)
        return ListProducts();
    if (options.mode == EToolMode::kCheck)
        return Check(options);

    CReport report;
    const DWORD dwTimeoutMs = options.dwTimeoutSeconds * 1000;
    CWatchdog watchdog(report, dwTimeoutMs + kWatchdogGraceMs, options.dwTimeoutSeconds);

    CBodyOutput output;
    HRESULT hr = options.sOutputPath.empty() ? output.OpenStandardOutput() : output.OpenFile(options.sOutputPath);
    if (FAILED(hr))
    {
        report.Line(L"qmfetch: cannot write " + (options.sOutputPath.empty() ? L"standard output" : options.sOutputPath) +
                    L": " + DescribeResult(hr));
        watchdog.SetExitCode(hr);
        return static_cast<int>(hr);
    }

    CFetchOutcome outcome;
    {
        CApartmentScope apartment;
        if (FAILED(apartment.Result()))
        {
            report.Line(L"qmfetch: COM cannot be initialised: " + DescribeResult(apartment.Result()));
            watchdog.SetExitCode(apartment.Result());
            return static_cast<int>(apartment.Result());
        }
        report.Line(L"qmfetch: fetching " + options.sUrl);
        outcome = Fetch(options.sUrl, dwTimeoutMs, report, output);
        if (SUCCEEDED(outcome.hrResult))
        {
            hr = output.Commit();
            if (FAILED(hr))
            {
                report.Line(L"qmfetch: cannot keep " + options.sOutputPath + L": " + DescribeResult(hr));
                outcome.hrResult = hr;
            }
        }
        report.Line(L"content type: " + (outcome.sContentType.empty() ? L"(none reported)" : outcome.sContentType));
        report.Line(L"bytes:        " + std::to_wstring(outcome.ullBytes));
        report.Line(L"result:       " + DescribeResult(outcome.hrResult));
        watchdog.SetExitCode(SUCCEEDED(outcome.hrResult) ? S_OK : outcome.hrResult);
    }
    watchdog.Disarm();
    return SUCCEEDED(outcome.hrResult) ? 0 : static_cast<int>(outcome.hrResult);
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
        WriteUsage(L"qmfetch: out of memory\n", false);
        return static_cast<int>(E_OUTOFMEMORY);
    }
}
