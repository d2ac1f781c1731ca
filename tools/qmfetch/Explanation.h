// Everything --explain says about a URL: the handler's own decision
// (DecideRequest) on the URL as urlmon hands it to the handler, and beside
// it what the decision does not see: the URL before urlmon rewrote it,
// whether urlmon reaches this handler at all, why a list gave no names, and
// what comes close to the request, as its author most likely meant it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/RequestVerdict.h"
#include "tools/qmfetch/HandlerUrl.h"
#include "tools/qmfetch/ListDiagnosis.h"
#include "tools/qmfetch/Reachability.h"

namespace qmfetch
{
struct CDiagnosis
{
    // The URL as it was given, before urlmon rewrote it.
    std::wstring sGivenUrl;
    CHandlerUrl handlerUrl;
    CReachability reachability;
    // When admission read a list file.
    std::optional<CListDiagnosis> list;
    std::vector<std::wstring> nearMisses;
};

enum class EOutcome
{
    kServed,
    kRefused,     // by the handler
    kNotReached,  // urlmon never hands the URL to this handler
};

// What a fetch of the URL ends in, and with which code.
EOutcome OutcomeOf(const CRequestVerdict& verdict, const CDiagnosis& diagnosis) noexcept;
HRESULT FetchResult(const CRequestVerdict& verdict, const CDiagnosis& diagnosis) noexcept;

struct CExplanation
{
    // The handler URL's parts, which the decision ran on.
    std::optional<CRequestUrl> url;
    CRequestVerdict verdict;
    CDiagnosis diagnosis;
};

// Decides as the handler does and diagnoses beside it, in this process.
// Needs COM on the calling thread.
CExplanation ExplainUrl(const std::wstring& sUrl);
} // namespace qmfetch
