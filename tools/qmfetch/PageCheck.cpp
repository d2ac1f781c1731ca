#include "tools/qmfetch/PageCheck.h"

#include <urlmon.h>

#include <map>
#include <set>
#include <utility>

#include "common/AsciiText.h"
#include "common/WinResources.h"
#include "tools/qmfetch/BodyOutput.h"
#include "tools/qmfetch/CssLinks.h"
#include "tools/qmfetch/PageLinks.h"
#include "tools/qmfetch/Watchdog.h"

namespace qmfetch
{
namespace
{
// A link resolved as urlmon resolves it: the relative reference parsed on
// its own, then combined with the base (the platform's own combination;
// CoInternetCombineUrl under Wine drops a ".." above the root with the
// rest of the path, and a query-only link's file name).
HRESULT Resolve(IUri* pBase, const std::wstring& sLink, CUniqueInterface<IUri>& pResolved)
{
    CUniqueInterface<IUri> pRelative;
    const HRESULT hr = ::CreateUri(sLink.c_str(), Uri_CREATE_ALLOW_RELATIVE, 0, pRelative.put());
    if (FAILED(hr))
        return hr;
    return ::CoInternetCombineIUri(pBase, pRelative.get(), 0, pResolved.put(), 0);
}

std::wstring UriText(IUri* pUri, HRESULT (STDMETHODCALLTYPE IUri::*getText)(BSTR*))
{
    CUniqueBstr bstrText;
    if (FAILED((pUri->*getText)(bstrText.put())) || !bstrText)
        return std::wstring();
    return std::wstring(bstrText.get(), ::SysStringLen(bstrText.get()));
}

bool IsCheckedScheme(const std::wstring& sScheme)
{
    return ascii_text::EqualsNoCase(sScheme, kCheckedScheme);
}

ECheckState StateOf(const CFetchOutcome& fetch, const CExplanation& explanation)
{
    if (SUCCEEDED(fetch.hrResult))
        return ECheckState::kServed;
    switch (OutcomeOf(explanation.verdict, explanation.diagnosis))
    {
    case EOutcome::kNotReached:
        return ECheckState::kNotReached;
    case EOutcome::kRefused:
        return ECheckState::kRefused;
    case EOutcome::kServed:
        break;
    }
    return ECheckState::kFailed;
}

// A link of the page, resolved, before it is fetched.
struct CPlannedLink
{
    CCheckedResource resource;
    ELinkRole role = ELinkRole::kResource;
    bool bFetch = false;
};

class CPageChecker
{
public:
    CPageChecker(DWORD dwTimeoutMs, DWORD dwWatchdogLimitMs, CReport& watchdogReport)
        : m_dwTimeoutMs(dwTimeoutMs), m_dwWatchdogLimitMs(dwWatchdogLimitMs), m_watchdogReport(watchdogReport)
    {
    }

    std::vector<CCheckedResource> Run(const std::wstring& sPageUrl)
    {
        CCheckedResource page;
        page.sLink = sPageUrl;
        CUniqueInterface<IUri> pPage;
        page.hrResolve = ::CreateUri(sPageUrl.c_str(), 0, 0, pPage.put());
        if (!Classify(pPage.get(), page))
        {
            m_results.push_back(std::move(page));
            return std::move(m_results);
        }
        // A page that is not served has no body, and so no links.
        std::string sBody;
        FetchResource(page, &sBody);
        m_seen.insert(page.sUrl);
        m_results.push_back(std::move(page));
        CheckPageLinks(pPage.get(), FindPageLinks(sBody));
        return std::move(m_results);
    }

private:
    // Fills in the resolved URL and whether it is fetched; false when not.
    static bool Classify(IUri* pUri, CCheckedResource& resource)
    {
        if (FAILED(resource.hrResolve))
        {
            resource.state = ECheckState::kBadLink;
            return false;
        }
        resource.sUrl = UriText(pUri, &IUri::GetAbsoluteUri);
        resource.sScheme = UriText(pUri, &IUri::GetSchemeName);
        if (!IsCheckedScheme(resource.sScheme))
        {
            resource.state = ECheckState::kNotChecked;
            return false;
        }
        return true;
    }

    // A fragment alone names a place in the document it is in, nothing to
    // fetch. (An empty link names the document or the base itself, and is
    // fetched once like any.)
    static bool NamesAPlaceInItsDocument(const std::wstring& sLink, CCheckedResource& resource)
    {
        if (sLink.empty() || sLink[0] != L'#')
            return false;
        resource.state = ECheckState::kNotChecked;
        resource.bPlaceInDocument = true;
        return true;
    }

    // The link resolved against pBase, and whether it is to be fetched.
    // sKey names it once among the links that resolve alike.
    static bool ResolveLink(IUri* pBase, const std::wstring& sLink, CCheckedResource& resource, std::wstring& sKey)
    {
        resource.sLink = sLink;
        CUniqueInterface<IUri> pResolved;
        resource.hrResolve = Resolve(pBase, sLink, pResolved);
        if (FAILED(resource.hrResolve))
        {
            resource.state = ECheckState::kBadLink;
            sKey = L"\n" + sLink;
            return false;
        }
        const bool bFetch = !NamesAPlaceInItsDocument(sLink, resource) && Classify(pResolved.get(), resource);
        if (resource.sUrl.empty())
            resource.sUrl = UriText(pResolved.get(), &IUri::GetAbsoluteUri);
        sKey = resource.sUrl;
        return bFetch;
    }

    // The body, when asked for, only of one served.
    void FetchResource(CCheckedResource& resource, std::string* pBody)
    {
        resource.explanation = ExplainUrl(resource.sUrl);
        CBodyOutput output;
        if (pBody != nullptr)
            output.OpenMemory();
        CReport quiet(nullptr);
        {
            CWatchdog watchdog(m_watchdogReport, m_dwWatchdogLimitMs, m_dwTimeoutMs / 1000);
            resource.fetch = Fetch(resource.sUrl, m_dwTimeoutMs, quiet, output);
            watchdog.Disarm();
        }
        resource.state = StateOf(resource.fetch, *resource.explanation);
        if (pBody != nullptr && resource.state == ECheckState::kServed)
            *pBody = output.Bytes();
    }

    void CheckPageLinks(IUri* pPage, const CPageLinks& links)
    {
        IUri* pBase = pPage;
        CUniqueInterface<IUri> pDeclaredBase;
        if (links.base && SUCCEEDED(Resolve(pPage, *links.base, pDeclaredBase)))
            pBase = pDeclaredBase.get();

        // Each resource once, in the order first named; a stylesheet is read
        // on wherever the page links it as one.
        std::vector<CPlannedLink> planned;
        std::map<std::wstring, std::size_t> plannedIndex;
        for (const CPageLink& link : links.links)
        {
            CPlannedLink next;
            std::wstring sKey;
            next.bFetch = ResolveLink(pBase, link.sLink, next.resource, sKey);
            if (m_seen.count(sKey) != 0)
                continue;
            const auto found = plannedIndex.find(sKey);
            if (found != plannedIndex.end())
            {
                if (link.role == ELinkRole::kStylesheet)
                    planned[found->second].role = ELinkRole::kStylesheet;
                continue;
            }
            next.role = link.role;
            plannedIndex.emplace(sKey, planned.size());
            planned.push_back(std::move(next));
        }
        for (const auto& entry : plannedIndex)
            m_seen.insert(entry.first);

        for (CPlannedLink& link : planned)
        {
            if (!link.bFetch)
            {
                m_results.push_back(std::move(link.resource));
                continue;
            }
            const bool bStylesheet = link.role == ELinkRole::kStylesheet;
            std::string sBody;
            FetchResource(link.resource, bStylesheet ? &sBody : nullptr);
            const std::wstring sUrl = link.resource.sUrl;
            m_results.push_back(std::move(link.resource));
            if (bStylesheet)
                CheckStylesheetLinks(sUrl, FromUtf8(sBody));
        }
    }

    // One level: what the stylesheet names is checked, not read on.
    void CheckStylesheetLinks(const std::wstring& sSheetUrl, const std::wstring& sCss)
    {
        CUniqueInterface<IUri> pSheet;
        if (FAILED(::CreateUri(sSheetUrl.c_str(), 0, 0, pSheet.put())))
            return;
        for (const CCssLink& link : FindCssLinks(sCss))
        {
            CCheckedResource resource;
            std::wstring sKey;
            const bool bFetch = ResolveLink(pSheet.get(), link.sLink, resource, sKey);
            if (!m_seen.insert(sKey).second)
                continue;
            if (bFetch)
                FetchResource(resource, nullptr);
            m_results.push_back(std::move(resource));
        }
    }

    DWORD m_dwTimeoutMs;
    DWORD m_dwWatchdogLimitMs;
    CReport& m_watchdogReport;
    std::set<std::wstring> m_seen;
    std::vector<CCheckedResource> m_results;
};
} // namespace

bool IsProblem(ECheckState state) noexcept
{
    return state != ECheckState::kServed && state != ECheckState::kNotChecked;
}

std::vector<CCheckedResource> CheckPage(const std::wstring& sPageUrl, DWORD dwTimeoutMs, DWORD dwWatchdogLimitMs,
                                        CReport& watchdogReport)
{
    return CPageChecker(dwTimeoutMs, dwWatchdogLimitMs, watchdogReport).Run(sPageUrl);
}
} // namespace qmfetch
