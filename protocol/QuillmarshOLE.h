// CQuillmarshOLE: the handler of one quillmarsh: request. The URL-moniker
// layer calls Start with the URL and a sink; the whole file is loaded and
// announced before Start returns, and Read hands its bytes out.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <string>

#include "Quillmarsh.h"
#include "com/ComObject.h"
#include "common/WinResources.h"
#include "protocol/RequestVerdict.h"

class CQuillmarshOLE : public com::CComObjectRootEx<com::CComSingleThreadModel>,
                       public com::CComCoClass<CQuillmarshOLE, &CLSID_QuillmarshOLE>,
                       public IInternetProtocol,
                       public IInternetProtocolInfo
{
public:
    CQuillmarshOLE() = default;

    HRESULT FinalConstruct() noexcept;
    HRESULT QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept;

    // IInternetProtocolRoot. HANDLE_PTR is pointer-sized: 32 or 64 bits with
    // the build; the handler never looks at it.
    STDMETHOD(Start)(LPCWSTR szUrl, IInternetProtocolSink* pOIProtSink, IInternetBindInfo* pOIBindInfo,
                     DWORD grfPI, HANDLE_PTR dwReserved) noexcept override;
    STDMETHOD(Continue)(PROTOCOLDATA* pProtocolData) noexcept override;
    STDMETHOD(Abort)(HRESULT hrReason, DWORD dwOptions) noexcept override;
    STDMETHOD(Terminate)(DWORD dwOptions) noexcept override;
    STDMETHOD(Suspend)() noexcept override;
    STDMETHOD(Resume)() noexcept override;

    // IInternetProtocol
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) noexcept override;
    STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) noexcept override;
    STDMETHOD(LockRequest)(DWORD dwOptions) noexcept override;
    STDMETHOD(UnlockRequest)() noexcept override;

    // IInternetProtocolInfo
    STDMETHOD(ParseUrl)(LPCWSTR pwzUrl, PARSEACTION ParseAction, DWORD dwParseFlags, LPWSTR pwzResult,
                        DWORD cchResult, DWORD* pcchResult, DWORD dwReserved) noexcept override;
    STDMETHOD(CombineUrl)(LPCWSTR pwzBaseUrl, LPCWSTR pwzRelativeUrl, DWORD dwCombineFlags, LPWSTR pwzResult,
                          DWORD cchResult, DWORD* pcchResult, DWORD dwReserved) noexcept override;
    STDMETHOD(CompareUrl)(LPCWSTR pwzUrl1, LPCWSTR pwzUrl2, DWORD dwCompareFlags) noexcept override;
    STDMETHOD(QueryInfo)(LPCWSTR pwzUrl, QUERYOPTION OueryOption, DWORD dwQueryFlags, LPVOID pBuffer,
                         DWORD cbBuffer, DWORD* pcbBuf, DWORD dwReserved) noexcept override;

    // The one security URL and domain of every quillmarsh: URL.
    static const wchar_t kSecurityPlaceholder[];

protected:
    ~CQuillmarshOLE() = default;

private:
    friend class CQuillmarshOLETestPeer;

    HRESULT StartRequest(const wchar_t* szUrl, IInternetProtocolSink* pSink, IInternetBindInfo* pBindInfo);

    DWORD m_dwPos = 0;
    // The file being handed out; its bytes are let go with the last one read.
    CFileContent m_content;
    // Kept between requests: the path a request with no Program Files folder
    // is checked on (see DecideRequest).
    std::wstring m_sContentPath;
};
