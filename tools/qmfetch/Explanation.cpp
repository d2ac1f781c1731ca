#include "tools/qmfetch/Explanation.h"

#include "protocol/RequestDecision.h"
#include "tools/qmfetch/NearMisses.h"

namespace qmfetch
{
namespace
{
// The diagnosis beside the verdict on the handler URL.
void DiagnoseVerdict(const std::optional<CRequestUrl>& url, const CRequestVerdict& verdict, CDiagnosis& diagnosis)
{
    if (SUCCEEDED(diagnosis.handlerUrl.hrResult))
        diagnosis.reachability = CheckReachability(diagnosis.handlerUrl.sScheme);
    if (!url)
        return;
    if (verdict.admission && verdict.admission->productList && verdict.admission->productList->listFile)
        diagnosis.list = DiagnoseList(*verdict.admission->productList->listFile);
    diagnosis.nearMisses = FindNearMisses(*url, verdict, diagnosis.list ? &*diagnosis.list : nullptr);
}
} // namespace

EOutcome OutcomeOf(const CRequestVerdict& verdict, const CDiagnosis& diagnosis) noexcept
{
    if (FAILED(diagnosis.handlerUrl.hrResult) || !diagnosis.reachability.bReachable)
        return EOutcome::kNotReached;
    return verdict.reason == ERequestReason::kServed ? EOutcome::kServed : EOutcome::kRefused;
}

HRESULT FetchResult(const CRequestVerdict& verdict, const CDiagnosis& diagnosis) noexcept
{
    if (FAILED(diagnosis.handlerUrl.hrResult))
        return diagnosis.handlerUrl.hrResult;
    // Another handler's answer is not known here: the handler's own stands.
    if (!diagnosis.reachability.bReachable && !diagnosis.reachability.bOtherHandler)
        return diagnosis.reachability.hrFetch;
    return verdict.hrResult;
}

CExplanation ExplainUrl(const std::wstring& sUrl)
{
    CExplanation explanation;
    explanation.diagnosis.sGivenUrl = sUrl;
    explanation.diagnosis.handlerUrl = FindHandlerUrl(sUrl);
    // Without a moniker no handler is given anything: the decision shown is
    // on the URL as it was given.
    const CHandlerUrl& handlerUrl = explanation.diagnosis.handlerUrl;
    explanation.url = ParseRequestUrl(SUCCEEDED(handlerUrl.hrResult) ? handlerUrl.sUrl.c_str() : sUrl.c_str());
    std::wstring sContentPath;
    explanation.verdict = DecideRequest(explanation.url, sContentPath, EContentRead::kSizeOnly);
    DiagnoseVerdict(explanation.url, explanation.verdict, explanation.diagnosis);
    return explanation;
}
} // namespace qmfetch
