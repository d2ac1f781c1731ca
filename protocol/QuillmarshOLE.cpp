#include "protocol/QuillmarshOLE.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "protocol/ContentRules.h"
#include "protocol/RequestDecision.h"

// A name under ".test" never resolves, and being dotted it is mapped to the
// Internet zone, not to the Local intranet zone as a bare host name would be.
const wchar_t CQuillmarshOLE::kSecurityPlaceholder[] = L"http://qm.test";

namespace
{
const com::CInterfaceEntry<CQuillmarshOLE> kInterfaceMap[] = {
    {&IID_IInternetProtocolInfo, &com::CastToInterface<IInternetProtocolInfo, CQuillmarshOLE>},
    {&IID_IInternetProtocol, &com::CastToInterface<IInternetProtocol, CQuillmarshOLE>},
    {&IID_IInternetProtocolRoot, &com::CastToInterface<IInternetProtocol, CQuillmarshOLE>},
};

// Tells the sink that the request failed and gives back the same code.
HRESULT ReportFailure(IInternetProtocolSink* pSink, HRESULT hrFailure) noexcept
{
    pSink->ReportResult(hrFailure, 0, nullptr);
    return hrFailure;
}

void ReleaseFilledBindInfo(BINDINFO* pBindInfo) noexcept
{
    ::ReleaseBindInfo(pBindInfo);
}
using CFilledBindInfo = CUniqueResource<BINDINFO*, &ReleaseFilledBindInfo>;

// True when the bind asks for its data as a file (BINDF_NEEDFILE): urlmon's
// synchronous calls (URLDownloadToFile, URLOpenBlockingStream, a plain
// BindToStorage) hand out nothing until they are given one. No bind
// information, or none to be had, asks for nothing.
bool BindNeedsFile(IInternetBindInfo* pBindInfo) noexcept
{
    if (pBindInfo == nullptr)
        return false;
    DWORD grfBindFlags = 0;
    BINDINFO bindInfo = {};
    bindInfo.cbSize = sizeof bindInfo;
    if (FAILED(pBindInfo->GetBindInfo(&grfBindFlags, &bindInfo)))
        return false;
    const CFilledBindInfo filled(&bindInfo);
    return (grfBindFlags & BINDF_NEEDFILE) != 0;
}
} // namespace

HRESULT CQuillmarshOLE::FinalConstruct() noexcept
{
    m_dwPos = 0;
    m_content = CFileContent();
    m_sContentPath.clear();
    return S_OK;
}

HRESULT CQuillmarshOLE::QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept
{
    return com::QueryInterfaceFromMap(this, kInterfaceMap, iid, ppv);
}

STDMETHODIMP CQuillmarshOLE::Start(LPCWSTR szUrl, IInternetProtocolSink* pOIProtSink,
                                   IInternetBindInfo* pOIBindInfo, DWORD, HANDLE_PTR) noexcept
{
    if (szUrl == nullptr || pOIProtSink == nullptr)
        return E_POINTER;
    try
    {
        // Keeps the handler alive across the sink calls: the URL-moniker
        // layer may drop its last reference from inside ReportResult.
        IInternetProtocol* pSelf = this;
        pSelf->AddRef();
        const CUniqueInterface<IInternetProtocol> keepAlive(pSelf);
        return StartRequest(szUrl, pOIProtSink, pOIBindInfo);
    }
    catch (...)
    {
        // Only allocations can throw, all before the data is announced: the
        // request then fails like any other.
        return ReportFailure(pOIProtSink, E_OUTOFMEMORY);
    }
}

HRESULT CQuillmarshOLE::StartRequest(const wchar_t* szUrl, IInternetProtocolSink* pSink,
                                     IInternetBindInfo* pBindInfo)
{
    m_content.pBytes.reset();

    const std::optional<CRequestUrl> url = ParseRequestUrl(szUrl);
    // The first two reports of every request with a URL, before any check.
    if (url)
    {
        pSink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, url->sTrimmedUrl.c_str());
        pSink->ReportProgress(BINDSTATUS_CONNECTING, url->sTrimmedUrl.c_str());
    }
    CRequestVerdict verdict = DecideRequest(url, m_sContentPath, EContentRead::kWholeFile);
    if (verdict.reason != ERequestReason::kServed)
        return ReportFailure(pSink, verdict.hrResult);
    m_content = std::move(verdict.content);
    m_dwPos = 0;

    pSink->ReportProgress(BINDSTATUS_SENDINGREQUEST, url->sTrimmedUrl.c_str());
    pSink->ReportProgress(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE, verdict.pszContentType);
    // The file itself, as the platform's file: handler gives it.
    if (BindNeedsFile(pBindInfo))
    {
        const std::wstring sFilePath = content_rules::WindowsFilePath(m_sContentPath);
        pSink->ReportProgress(BINDSTATUS_CACHEFILENAMEAVAILABLE, sFilePath.c_str());
    }

    const DWORD dwSize = m_content.dwSize;
    pSink->ReportData(BSCF_FIRSTDATANOTIFICATION, 0, dwSize);
    pSink->ReportData(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, dwSize, dwSize);
    // The layer may release the handler in here: no member is touched after.
    pSink->ReportResult(S_OK, 0, nullptr);
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::Continue(PROTOCOLDATA*) noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::Abort(HRESULT, DWORD) noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::Terminate(DWORD) noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::Suspend() noexcept
{
    return E_NOTIMPL;
}

STDMETHODIMP CQuillmarshOLE::Resume() noexcept
{
    return E_NOTIMPL;
}

STDMETHODIMP CQuillmarshOLE::Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept
{
    // A failed Start after an unfinished request keeps the old position and
    // size but has released the buffer: nothing is left to hand out.
    // The out-count is written on every return, so that a caller that does
    // not set it first never reads a stale count; the end of the data is
    // S_FALSE with a count of 0, after the call that handed out the last
    // bytes with S_OK.
    if (pcbRead == nullptr)
        return E_POINTER;
    *pcbRead = 0;
    const DWORD dwSize = m_content.dwSize;
    if (m_dwPos >= dwSize || !m_content.pBytes)
        return S_FALSE;
    if (pv == nullptr && cb != 0)
        return E_POINTER;
    const DWORD dwCount = cb < dwSize - m_dwPos ? cb : dwSize - m_dwPos;
    std::memcpy(pv, m_content.pBytes.get() + m_dwPos, dwCount);
    m_dwPos += dwCount;
    *pcbRead = dwCount;
    if (m_dwPos == dwSize)
        m_content.pBytes.reset();
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) noexcept
{
    return E_NOTIMPL;
}

STDMETHODIMP CQuillmarshOLE::LockRequest(DWORD) noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::UnlockRequest() noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::ParseUrl(LPCWSTR, PARSEACTION ParseAction, DWORD, LPWSTR pwzResult, DWORD cchResult,
                                      DWORD* pcchResult, DWORD) noexcept
{
    if (ParseAction != PARSE_SECURITY_URL && ParseAction != PARSE_SECURITY_DOMAIN)
        return INET_E_DEFAULT_ACTION;
    if (pcchResult == nullptr)
        return E_POINTER;
    const DWORD cchPlaceholder = static_cast<DWORD>(std::size(kSecurityPlaceholder)) - 1;
    if (cchResult < cchPlaceholder + 1 || pwzResult == nullptr)
    {
        *pcchResult = cchPlaceholder + 1;
        return S_FALSE;
    }
    std::memcpy(pwzResult, kSecurityPlaceholder, sizeof kSecurityPlaceholder);
    *pcchResult = cchPlaceholder;
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::CombineUrl(LPCWSTR, LPCWSTR, DWORD, LPWSTR, DWORD, DWORD*, DWORD) noexcept
{
    return INET_E_DEFAULT_ACTION;
}

// The platform then compares the two URLs as it does those of any scheme.
STDMETHODIMP CQuillmarshOLE::CompareUrl(LPCWSTR, LPCWSTR, DWORD) noexcept
{
    return INET_E_DEFAULT_ACTION;
}

STDMETHODIMP CQuillmarshOLE::QueryInfo(LPCWSTR, QUERYOPTION, DWORD, LPVOID, DWORD, DWORD*, DWORD) noexcept
{
    return INET_E_DEFAULT_ACTION;
}
