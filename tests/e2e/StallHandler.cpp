// A scheme handler that never finishes, for the time-out paths of clients:
//   qmstall://pending  Start reports two progress steps and returns; nothing
//                      follows, as from a handler that forgets its result.
//   qmstall://block    Start never returns: the client's thread is stuck.
//   qmstall://noresult Start announces an empty body as complete and
//                      returns, but never reports a result.
// Registered by the end-to-end tests in their own prefix only.
#include <windows.h>
#include <urlmon.h>

#include <cwchar>

#include "com/ComObject.h"
#include "tests/e2e/StallHandler.h"

namespace
{
class CStallProtocol : public com::CComObjectRootEx<com::CComSingleThreadModel>, public IInternetProtocol
{
public:
    HRESULT QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept
    {
        static const com::CInterfaceEntry<CStallProtocol> kMap[] = {
            {&IID_IInternetProtocol, &com::CastToInterface<IInternetProtocol, CStallProtocol>},
            {&IID_IInternetProtocolRoot, &com::CastToInterface<IInternetProtocol, CStallProtocol>},
        };
        return com::QueryInterfaceFromMap(this, kMap, iid, ppv);
    }

    STDMETHOD(Start)(LPCWSTR szUrl, IInternetProtocolSink* pSink, IInternetBindInfo*, DWORD, HANDLE_PTR) noexcept override
    {
        if (szUrl == nullptr || pSink == nullptr)
            return E_POINTER;
        pSink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, szUrl);
        pSink->ReportProgress(BINDSTATUS_CONNECTING, szUrl);
        if (std::wcsstr(szUrl, L"block") != nullptr)
        {
            for (;;)
                ::Sleep(INFINITE);
        }
        if (std::wcsstr(szUrl, L"noresult") != nullptr)
        {
            m_bAnnounced = true;
            pSink->ReportData(BSCF_FIRSTDATANOTIFICATION, 0, 0);
            pSink->ReportData(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, 0, 0);
        }
        return S_OK;
    }
    STDMETHOD(Continue)(PROTOCOLDATA*) noexcept override { return S_OK; }
    STDMETHOD(Abort)(HRESULT, DWORD) noexcept override { return S_OK; }
    STDMETHOD(Terminate)(DWORD) noexcept override { return S_OK; }
    STDMETHOD(Suspend)() noexcept override { return E_NOTIMPL; }
    STDMETHOD(Resume)() noexcept override { return E_NOTIMPL; }
    STDMETHOD(Read)(void*, ULONG, ULONG* pcbRead) noexcept override
    {
        if (pcbRead != nullptr)
            *pcbRead = 0;
        return m_bAnnounced ? S_FALSE : E_PENDING;
    }
    STDMETHOD(Seek)(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) noexcept override { return E_NOTIMPL; }
    STDMETHOD(LockRequest)(DWORD) noexcept override { return S_OK; }
    STDMETHOD(UnlockRequest)() noexcept override { return S_OK; }

private:
    bool m_bAnnounced = false;
};

class CStallFactory : public com::CComObjectRootEx<com::CComMultiThreadModel>, public IClassFactory
{
public:
    HRESULT QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept
    {
        static const com::CInterfaceEntry<CStallFactory> kMap[] = {
            {&IID_IClassFactory, &com::CastToInterface<IClassFactory, CStallFactory>},
        };
        return com::QueryInterfaceFromMap(this, kMap, iid, ppv);
    }

    STDMETHOD(CreateInstance)(IUnknown* pOuter, REFIID iid, void** ppv) noexcept override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (pOuter != nullptr)
            return CLASS_E_NOAGGREGATION;
        return com::CComCreator<com::CComObject<CStallProtocol>>::CreateInstance(iid, ppv);
    }
    STDMETHOD(LockServer)(BOOL) noexcept override { return S_OK; }
};
} // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!::IsEqualCLSID(rclsid, CLSID_StallHandler))
        return CLASS_E_CLASSNOTAVAILABLE;
    return com::CComCreator<com::CComObject<CStallFactory>>::CreateInstance(riid, ppv);
}

// Stays loaded: a blocked request may still be inside it.
STDAPI DllCanUnloadNow()
{
    return S_FALSE;
}
