// --check: a page and every resource it names, each fetched through urlmon
// as a browser fetches it, with the handler's decision on it beside the
// fetch. The page's links, those of the stylesheets it links and of its own
// CSS are resolved against the page (or its <base>) as urlmon resolves
// them; a stylesheet's against the stylesheet. What a linked stylesheet
// imports is checked but not read on.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/qmfetch/Explanation.h"
#include "tools/qmfetch/Fetch.h"
#include "tools/qmfetch/Report.h"

namespace qmfetch
{
// The scheme whose URLs are checked; links of any other are listed only.
inline constexpr wchar_t kCheckedScheme[] = L"quillmarsh";

enum class ECheckState
{
    kServed,
    kRefused,    // by the handler: the explanation's reason says why
    kNotReached, // urlmon does not hand the URL to this handler
    kFailed,     // the handler's decision serves it, but the fetch failed
    kBadLink,    // urlmon cannot resolve the link
    kNotChecked, // another scheme, or a place in the page itself
};

struct CCheckedResource
{
    // As the page or stylesheet writes it; the page's own: the URL given.
    std::wstring sLink;
    // Resolved; empty for a bad link.
    std::wstring sUrl;
    ECheckState state = ECheckState::kNotChecked;
    // For a bad link: urlmon's answer.
    HRESULT hrResolve = S_OK;
    // As urlmon parsed it, in lower case.
    std::wstring sScheme;
    // For one not checked: a fragment alone, or another scheme.
    bool bPlaceInDocument = false;
    // For one that was fetched.
    CFetchOutcome fetch;
    std::optional<CExplanation> explanation;
};

// Whether the state counts against the page.
bool IsProblem(ECheckState state) noexcept;

// The page first, then each resource once, in the order first named. Needs
// COM on the calling thread as a single-threaded apartment. Each fetch gives
// up after dwTimeoutMs, and a watchdog ends the process when one has not
// returned after dwWatchdogLimitMs, with its last word to watchdogReport.
std::vector<CCheckedResource> CheckPage(const std::wstring& sPageUrl, DWORD dwTimeoutMs, DWORD dwWatchdogLimitMs,
                                        CReport& watchdogReport);
} // namespace qmfetch
