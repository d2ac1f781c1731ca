// The small COM layer of the library: reference counting by thread model, the
// module's lock count, interface maps, and the wrapper that gives a class its
// IUnknown. Plain C++17 on the Win32/COM headers.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <new>

// Reference counts of objects used on one thread: plain arithmetic.
class CComSingleThreadModel
{
public:
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(++(*p)); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(--(*p)); }
};

// Reference counts of objects shared between apartments: interlocked.
class CComMultiThreadModel
{
public:
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(::InterlockedIncrement(p)); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(::InterlockedDecrement(p)); }
};

// Base of the library's module object. The one instance registers itself in
// g_pAtlModule; objects lock it while they live so that DllCanUnloadNow can
// tell. Without a module (a test program linking the core library) nothing
// is counted.
class CAtlModule
{
public:
    CAtlModule() noexcept;
    virtual ~CAtlModule();
    CAtlModule(const CAtlModule&) = delete;
    CAtlModule& operator=(const CAtlModule&) = delete;

    virtual LONG Lock() noexcept { return ::InterlockedIncrement(&m_nLockCnt); }
    virtual LONG Unlock() noexcept { return ::InterlockedDecrement(&m_nLockCnt); }
    virtual LONG GetLockCount() noexcept { return ::InterlockedCompareExchange(&m_nLockCnt, 0, 0); }

protected:
    LONG m_nLockCnt = 0;
};

inline CAtlModule* g_pAtlModule = nullptr;

inline CAtlModule::CAtlModule() noexcept
{
    if (g_pAtlModule == nullptr)
        g_pAtlModule = this;
}

inline CAtlModule::~CAtlModule()
{
    if (g_pAtlModule == this)
        g_pAtlModule = nullptr;
}

inline void ModuleLock() noexcept
{
    if (g_pAtlModule != nullptr)
        g_pAtlModule->Lock();
}

inline void ModuleUnlock() noexcept
{
    if (g_pAtlModule != nullptr)
        g_pAtlModule->Unlock();
}

// One row of an interface map: the interface id and how to reach that face of
// an object of class T.
template <class T>
struct CInterfaceEntry
{
    const IID* piid;
    IUnknown* (*cast)(T* pThis);
};

template <class Interface, class T>
IUnknown* CastToInterface(T* pThis) noexcept
{
    return static_cast<Interface*>(pThis);
}

// Answers a query from an ordered map. The first row's face is the object's
// IUnknown, so its pointer is the identity of the object. The reference is
// taken through the face handed out, which a contained object forwards to
// its outer object.
template <class T, std::size_t N>
HRESULT QueryInterfaceFromMap(T* pThis, const CInterfaceEntry<T> (&map)[N], REFIID iid, void** ppv) noexcept
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    IUnknown* pFace = nullptr;
    if (::IsEqualIID(iid, IID_IUnknown))
    {
        pFace = map[0].cast(pThis);
    }
    else
    {
        for (const CInterfaceEntry<T>& entry : map)
        {
            if (::IsEqualIID(iid, *entry.piid))
            {
                pFace = entry.cast(pThis);
                break;
            }
        }
    }
    if (pFace == nullptr)
        return E_NOINTERFACE;
    pFace->AddRef();
    *ppv = pFace;
    return S_OK;
}

// Reference count and outer object of a COM class; the class itself declares
// its interface map and QueryInterfaceFromMap(iid, ppv), the wrappers supply
// IUnknown.
template <class ThreadModel>
class CComObjectRootEx
{
public:
    using ThreadModelType = ThreadModel;

    CComObjectRootEx() noexcept = default;
    CComObjectRootEx(const CComObjectRootEx&) = delete;
    CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;

    HRESULT FinalConstruct() noexcept { return S_OK; }
    void FinalRelease() noexcept {}

    ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_dwRef); }

    // Set for a contained (aggregated) object only.
    IUnknown* m_pOuterUnknown = nullptr;

protected:
    LONG m_dwRef = 0;
};

// Names the class id of a creatable class.
template <class T, const CLSID* pclsid>
class CComCoClass
{
public:
    static const CLSID& GetObjectCLSID() noexcept { return *pclsid; }
};

// A class on its own: its IUnknown is its own, its reference count its own;
// it holds one module lock while it lives.
template <class Base>
class CComObject final : public Base
{
public:
    CComObject() noexcept { ModuleLock(); }
    ~CComObject()
    {
        this->FinalRelease();
        ModuleUnlock();
    }

    STDMETHOD_(ULONG, AddRef)() noexcept override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() noexcept override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) noexcept override
    {
        return this->QueryInterfaceFromMap(iid, ppv);
    }

    // Makes a new object with a reference count of 0 and FinalConstruct run.
    static HRESULT CreateInstance(CComObject** ppObject) noexcept
    {
        if (ppObject == nullptr)
            return E_POINTER;
        *ppObject = nullptr;
        CComObject* pObject = new (std::nothrow) CComObject();
        if (pObject == nullptr)
            return E_OUTOFMEMORY;
        pObject->InternalAddRef();
        const HRESULT hr = pObject->FinalConstruct();
        pObject->InternalRelease();
        if (FAILED(hr))
        {
            delete pObject;
            return hr;
        }
        *ppObject = pObject;
        return S_OK;
    }
};
