#include "tools/bench/HandlerRequest.h"

#include <urlmon.h>

#include "common/WinResources.h"
#include "protocol/QuillmarshOLE.h"
#include "tools/bench/UrlmonBind.h"
#include "com/ComObject.h"

namespace bench
{
namespace
{
// A sink that lives on the caller's stack for one Start and counts what it
// is told.
class CCountingSink final : public IInternetProtocolSink
{
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) noexcept override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IInternetProtocolSink))
        {
            *ppv = static_cast<IInternetProtocolSink*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() noexcept override { return 2; }
    STDMETHOD_(ULONG, Release)() noexcept override { return 1; }

    STDMETHOD(Switch)(PROTOCOLDATA*) noexcept override { return E_NOTIMPL; }
    STDMETHOD(ReportProgress)(ULONG, LPCWSTR) noexcept override
    {
        ++m_counts.m_nProgress;
        return S_OK;
    }
    STDMETHOD(ReportData)(DWORD, ULONG, ULONG ulProgressMax) noexcept override
    {
        ++m_counts.m_nData;
        m_counts.m_dwLastMax = ulProgressMax;
        return S_OK;
    }
    STDMETHOD(ReportResult)(HRESULT, DWORD, LPCWSTR) noexcept override
    {
        ++m_counts.m_nResult;
        return S_OK;
    }

    CSinkCounts m_counts;
};

// The bind information of a browser's asynchronous bind, as urlmon hands
// it to every Start: the handler asks it for its flags.
class CAsyncBindInfo final : public IInternetBindInfo
{
public:
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) noexcept override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IInternetBindInfo))
        {
            *ppv = static_cast<IInternetBindInfo*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() noexcept override { return 2; }
    STDMETHOD_(ULONG, Release)() noexcept override { return 1; }
    STDMETHOD(GetBindInfo)(DWORD* pgrfBINDF, BINDINFO* pBindInfo) noexcept override
    {
        return AnswerBindInfo(pgrfBINDF, pBindInfo);
    }
    STDMETHOD(GetBindString)(ULONG, LPOLESTR*, ULONG, ULONG*) noexcept override { return E_NOTIMPL; }
};
} // namespace

long long HandlerRequest(const std::wstring& sUrl, unsigned char* pChunk, ULONG cbChunk,
                         std::vector<unsigned char>* pCopy, CSinkCounts* pCounts, void (*pCallback)(void*),
                         void* pContext)
{
    com::CComObject<CQuillmarshOLE>* pObject = nullptr;
    if (FAILED(com::CComObject<CQuillmarshOLE>::CreateInstance(&pObject)))
        return -1;
    pObject->AddRef();
    CUniqueInterface<IInternetProtocol> protocol(static_cast<IInternetProtocol*>(pObject));

    CCountingSink sink;
    CAsyncBindInfo bindInfo;
    const HRESULT hr = protocol.get()->Start(sUrl.c_str(), &sink, &bindInfo, 0, 0);
    if (pCounts != nullptr)
        *pCounts = sink.m_counts;
    if (hr != S_OK)
        return -1;

    long long llTotal = 0;
    ULONG cbRead = 0;
    while (protocol.get()->Read(pChunk, cbChunk, &cbRead) == S_OK)
    {
        llTotal += cbRead;
        if (pCopy != nullptr)
            pCopy->insert(pCopy->end(), pChunk, pChunk + cbRead);
    }
    if (pCallback != nullptr)
        pCallback(pContext);
    return llTotal;
}
} // namespace bench
