#include "tools/qmfetch/Fetch.h"

#include <urlmon.h>

#include "tools/qmfetch/FetchCallback.h"
#include "tools/qmfetch/HandlerUrl.h"
#include "tools/shared/MessagePump.h"
#include "tools/qmfetch/ResultNames.h"

namespace qmfetch
{
namespace
{
// How long a bind may take to stop once it has been aborted.
constexpr DWORD kAbortWaitMs = 1000;
// How long to wait for the watchdog while it writes to the report.
constexpr DWORD kReportWaitMs = 500;
} // namespace

CFetchOutcome Fetch(const std::wstring& sUrl, DWORD dwTimeoutMs, CReport& report, CBodyOutput& output)
{
    CFetchOutcome outcome;

    com::CComObject<CFetchCallback>* pObject = nullptr;
    HRESULT hr = com::CComObject<CFetchCallback>::CreateInstance(&pObject);
    if (FAILED(hr))
    {
        outcome.hrResult = hr;
        return outcome;
    }
    pObject->AddRef();
    CUniqueInterface<IBindStatusCallback> pCallback(static_cast<IBindStatusCallback*>(pObject));
    CFetchCallback* pState = pObject;
    pState->SetTargets(&report, &output);

    CUniqueInterface<IMoniker> pMoniker;
    hr = MakeUrlMoniker(sUrl, pMoniker);
    if (FAILED(hr))
    {
        report.Event(L"moniker", L"no URL moniker for this URL: " + DescribeResult(hr));
        outcome.hrResult = hr;
        return outcome;
    }
    CUniqueInterface<IBindCtx> pContext;
    hr = ::CreateAsyncBindCtx(0, pCallback.get(), nullptr, pContext.put());
    if (FAILED(hr))
    {
        report.Event(L"bind", L"no bind context: " + DescribeResult(hr));
        outcome.hrResult = hr;
        return outcome;
    }

    const ULONGLONG ullStart = ::GetTickCount64();
    CUniqueInterface<IStream> pStream;
    hr = pMoniker.get()->BindToStorage(pContext.get(), nullptr, IID_IStream, reinterpret_cast<void**>(pStream.put()));
    pStream.reset();
    if (FAILED(hr) && !pState->IsDone())
    {
        // Refused before the bind ran: no stop notification follows.
        report.Event(L"bind", L"BindToStorage failed: " + DescribeResult(hr));
        outcome.hrResult = hr;
    }
    else
    {
        const ULONGLONG ullSpent = ::GetTickCount64() - ullStart;
        const DWORD dwLeft = ullSpent >= dwTimeoutMs ? 0 : static_cast<DWORD>(dwTimeoutMs - ullSpent);
        if (tools::PumpUntil([pState] { return pState->IsDone(); }, dwLeft))
        {
            outcome.hrResult = pState->Result();
        }
        else
        {
            outcome.bTimedOut = true;
            outcome.hrResult = kTimedOut;
            report.Event(L"timeout", L"no result after " + std::to_wstring(dwTimeoutMs / 1000) +
                                         L" s; aborting the bind");
            if (pState->Abort())
                tools::PumpUntil([pState] { return pState->IsDone(); }, kAbortWaitMs);
        }
    }
    // A body that could not be written fails the fetch, whatever the bind says.
    if (FAILED(pState->WriteResult()))
        outcome.hrResult = pState->WriteResult();
    outcome.sContentType = pState->ContentType();
    outcome.ullBytes = pState->BytesRead();
    if (outcome.bTimedOut)
    {
        const std::wstring sLast = report.LastProgress(kReportWaitMs);
        report.Line(L"qmfetch: gave up after " + std::to_wstring(dwTimeoutMs / 1000) +
                    L" s without a result. Last progress report: " + (sLast.empty() ? L"none" : sLast) + L".");
        report.Line(L"qmfetch: a handler that never ends its request (no ReportResult, or a last");
        report.Line(L"qmfetch: ReportData that never comes) keeps every client waiting like this.");
    }
    pState->ReleaseBind();
    ::RevokeBindStatusCallback(pContext.get(), pCallback.get());
    return outcome;
}
} // namespace qmfetch
