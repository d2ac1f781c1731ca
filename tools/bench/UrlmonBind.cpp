#include "tools/bench/UrlmonBind.h"

#include "protocol/QuillmarshOLE.h"
#include "com/ComObject.h"
#include "tools/shared/MessagePump.h"

namespace bench
{
namespace
{
// A bind that neither stops nor delivers for this long is taken as hung.
constexpr DWORD kBindTimeoutMs = 20000;

class CHandlerClassFactory : public com::CComObjectRootEx<com::CComSingleThreadModel>, public IClassFactory
{
public:
    HRESULT QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept
    {
        static const com::CInterfaceEntry<CHandlerClassFactory> kMap[] = {
            {&IID_IClassFactory, &com::CastToInterface<IClassFactory, CHandlerClassFactory>},
        };
        return com::QueryInterfaceFromMap(this, kMap, iid, ppv);
    }

    STDMETHOD(CreateInstance)(IUnknown* pOuter, REFIID iid, void** ppv) noexcept override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // Plain objects only; the layer then asks again without an outer one.
        if (pOuter != nullptr)
        {
            ++m_nAggregated;
            return CLASS_E_NOAGGREGATION;
        }
        com::CComObject<CQuillmarshOLE>* pObject = nullptr;
        const HRESULT hrCreate = com::CComObject<CQuillmarshOLE>::CreateInstance(&pObject);
        if (FAILED(hrCreate))
            return hrCreate;
        // Held across the query, so that a failed one frees the object.
        pObject->AddRef();
        CUniqueInterface<IInternetProtocol> protocol(static_cast<IInternetProtocol*>(pObject));
        return pObject->QueryInterface(iid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) noexcept override { return S_OK; }

    ULONG m_nAggregated = 0;
};
} // namespace

// Pulls each announced stream dry into the chunk buffer, or, for a held
// bind, only notes that data was announced and reads nothing.
class CBindCallback : public com::CComObjectRootEx<com::CComSingleThreadModel>, public IBindStatusCallback
{
public:
    HRESULT QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept
    {
        static const com::CInterfaceEntry<CBindCallback> kMap[] = {
            {&IID_IBindStatusCallback, &com::CastToInterface<IBindStatusCallback, CBindCallback>},
        };
        return com::QueryInterfaceFromMap(this, kMap, iid, ppv);
    }

    void SetTarget(unsigned char* pChunk, ULONG cbChunk, std::vector<unsigned char>* pCopy) noexcept
    {
        m_pChunk = pChunk;
        m_cbChunk = cbChunk;
        m_pCopy = pCopy;
    }

    bool IsDone() const noexcept { return m_bDone; }
    bool HasData() const noexcept { return m_bHasData; }
    HRESULT Result() const noexcept { return m_hrResult; }
    long long Delivered() const noexcept { return m_llDelivered; }
    IBinding* Binding() const noexcept { return m_pBinding.get(); }
    bool HoldsStream() const noexcept { return static_cast<bool>(m_pHeldStream); }
    void ReleaseStream() noexcept { m_pHeldStream.reset(); }

    STDMETHOD(OnStartBinding)(DWORD, IBinding* pBinding) noexcept override
    {
        if (pBinding != nullptr)
            pBinding->AddRef();
        m_pBinding.reset(pBinding);
        return S_OK;
    }
    STDMETHOD(GetPriority)(LONG*) noexcept override { return E_NOTIMPL; }
    STDMETHOD(OnLowResource)(DWORD) noexcept override { return S_OK; }
    STDMETHOD(OnProgress)(ULONG, ULONG, ULONG, LPCWSTR) noexcept override { return S_OK; }
    STDMETHOD(OnStopBinding)(HRESULT hrResult, LPCWSTR) noexcept override
    {
        m_hrResult = hrResult;
        m_bDone = true;
        m_pBinding.reset();
        return S_OK;
    }
    STDMETHOD(GetBindInfo)(DWORD* pgrfBINDF, BINDINFO* pBindInfo) noexcept override
    {
        return AnswerBindInfo(pgrfBINDF, pBindInfo);
    }
    STDMETHOD(OnDataAvailable)(DWORD, DWORD, FORMATETC*, STGMEDIUM* pMedium) noexcept override
    {
        m_bHasData = true;
        if (pMedium == nullptr || pMedium->tymed != TYMED_ISTREAM || pMedium->pstm == nullptr)
            return S_OK;
        if (m_pChunk == nullptr)
        {
            // The stream keeps the bind's protocol, and with it the layer's
            // per-thread state, alive after the bind has stopped.
            if (!m_pHeldStream)
            {
                pMedium->pstm->AddRef();
                m_pHeldStream.reset(pMedium->pstm);
            }
            return S_OK;
        }
        for (;;)
        {
            ULONG cbRead = 0;
            const HRESULT hr = pMedium->pstm->Read(m_pChunk, m_cbChunk, &cbRead);
            m_llDelivered += cbRead;
            if (m_pCopy != nullptr && cbRead != 0)
            {
                try
                {
                    m_pCopy->insert(m_pCopy->end(), m_pChunk, m_pChunk + cbRead);
                }
                catch (...)
                {
                    m_llDelivered = -1;
                    return E_OUTOFMEMORY;
                }
            }
            if (hr != S_OK || cbRead == 0)
                return S_OK;
        }
    }
    STDMETHOD(OnObjectAvailable)(REFIID, IUnknown*) noexcept override { return S_OK; }

private:
    unsigned char* m_pChunk = nullptr;
    ULONG m_cbChunk = 0;
    std::vector<unsigned char>* m_pCopy = nullptr;
    CUniqueInterface<IBinding> m_pBinding;
    CUniqueInterface<IStream> m_pHeldStream;
    bool m_bDone = false;
    bool m_bHasData = false;
    HRESULT m_hrResult = E_PENDING;
    long long m_llDelivered = 0;
};

namespace
{
// Starts an asynchronous bind of sUrl to a stream with a new callback that
// reads into pChunk (none: reads nothing). The target is set first, since
// data may arrive inside BindToStorage.
HRESULT StartBind(const std::wstring& sUrl, CUniqueInterface<IBindStatusCallback>& pCallback,
                  CBindCallback*& pState, CUniqueInterface<IMoniker>& pMoniker, CUniqueInterface<IBindCtx>& pContext,
                  unsigned char* pChunk, ULONG cbChunk, std::vector<unsigned char>* pCopy)
{
    com::CComObject<CBindCallback>* pObject = nullptr;
    HRESULT hr = com::CComObject<CBindCallback>::CreateInstance(&pObject);
    if (FAILED(hr))
        return hr;
    pObject->AddRef();
    pObject->SetTarget(pChunk, cbChunk, pCopy);
    pCallback.reset(static_cast<IBindStatusCallback*>(pObject));
    pState = pObject;

    hr = ::CreateURLMonikerEx(nullptr, sUrl.c_str(), pMoniker.put(), URL_MK_UNIFORM);
    if (FAILED(hr))
        return hr;
    hr = ::CreateAsyncBindCtx(0, pCallback.get(), nullptr, pContext.put());
    if (FAILED(hr))
        return hr;
    CUniqueInterface<IStream> pStream;
    hr = pMoniker.get()->BindToStorage(pContext.get(), nullptr, IID_IStream, reinterpret_cast<void**>(pStream.put()));
    return FAILED(hr) ? hr : S_OK;
}
} // namespace

CInProcessHandler::~CInProcessHandler()
{
    if (m_pSession && m_pFactory)
        m_pSession.get()->UnregisterNameSpace(m_pFactory.get(), L"quillmarsh");
}

HRESULT CInProcessHandler::Register()
{
    HRESULT hr = ::CoInternetGetSession(0, m_pSession.put(), 0);
    if (FAILED(hr))
        return hr;
    com::CComObject<CHandlerClassFactory>* pFactory = nullptr;
    hr = com::CComObject<CHandlerClassFactory>::CreateInstance(&pFactory);
    if (FAILED(hr))
        return hr;
    pFactory->AddRef();
    m_pFactory.reset(static_cast<IClassFactory*>(pFactory));
    return m_pSession.get()->RegisterNameSpace(m_pFactory.get(), CLSID_QuillmarshOLE, L"quillmarsh", 0, nullptr, 0);
}

ULONG CInProcessHandler::AggregatedRequests() const
{
    return m_pFactory ? static_cast<com::CComObject<CHandlerClassFactory>*>(m_pFactory.get())->m_nAggregated : 0;
}

long long BindAndPull(const std::wstring& sUrl, unsigned char* pChunk, ULONG cbChunk,
                      std::vector<unsigned char>* pCopy)
{
    CUniqueInterface<IBindStatusCallback> pCallback;
    CBindCallback* pState = nullptr;
    CUniqueInterface<IMoniker> pMoniker;
    CUniqueInterface<IBindCtx> pContext;
    if (FAILED(StartBind(sUrl, pCallback, pState, pMoniker, pContext, pChunk, cbChunk, pCopy)))
        return -1;
    if (!tools::PumpUntil([pState] { return pState->IsDone(); }, kBindTimeoutMs))
        return -1;
    return pState->Result() == S_OK ? pState->Delivered() : -1;
}

CHeldBind::~CHeldBind()
{
    Close();
}

bool CHeldBind::Open(const std::wstring& sUrl)
{
    if (FAILED(StartBind(sUrl, m_pCallback, m_pState, m_pMoniker, m_pContext, nullptr, 0, nullptr)))
        return false;
    CBindCallback* pState = m_pState;
    return tools::PumpUntil([pState] { return pState->HasData() || pState->IsDone(); }, kBindTimeoutMs) &&
           IsOpen();
}

bool CHeldBind::IsOpen() const
{
    return m_pState != nullptr && m_pState->HoldsStream();
}

void CHeldBind::Close()
{
    if (m_pState == nullptr)
        return;
    if (!m_pState->IsDone())
    {
        if (IBinding* pBinding = m_pState->Binding())
            pBinding->Abort();
        CBindCallback* pState = m_pState;
        tools::PumpUntil([pState] { return pState->IsDone(); }, kBindTimeoutMs);
    }
    m_pState->ReleaseStream();
}
} // namespace bench
