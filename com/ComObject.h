// Interface maps, the wrappers that give a class its IUnknown (alone,
// aggregated, cached) and the creators that make them. Plain C++17 on the
// Win32/COM headers.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <new>

#include "com/Module.h"
#include "com/ThreadModel.h"

namespace com
{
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

    // Runs before FinalConstruct; a wrapper with resources of its own (a
    // lock) makes them here and reports a failure.
    HRESULT InitialConstruct() noexcept { return S_OK; }
    HRESULT FinalConstruct() noexcept { return S_OK; }
    void FinalRelease() noexcept {}

    ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_dwRef); }
    ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_dwRef); }

    // Set for a contained (aggregated) object only.
    IUnknown* m_pOuterUnknown = nullptr;

protected:
    // Set by a wrapper's destructor: a Release from inside FinalRelease must
    // not reach 0 a second time.
    static constexpr LONG kDestroyingRefCount = -(LONG_MAX / 2);

    LONG m_dwRef = 0;
};

// Runs a new wrapper's InitialConstruct and FinalConstruct under a
// construction reference, so that a reference taken and dropped inside
// cannot destroy the object; the count is back at 0 afterwards.
template <class T>
HRESULT ConstructObject(T& object) noexcept
{
    object.InternalAddRef();
    HRESULT hr = object.InitialConstruct();
    if (SUCCEEDED(hr))
        hr = object.FinalConstruct();
    object.InternalRelease();
    return hr;
}

// How objects are made: the creator of an object map entry gets the outer
// object (or null) and answers the interface asked for; the class-object
// creator gets the instance creator the class object will call.
using InstanceCreatorFunc = HRESULT (*)(IUnknown* pOuter, REFIID iid, void** ppv);
using ClassObjectCreatorFunc = HRESULT (*)(InstanceCreatorFunc pfnCreateInstance, REFIID iid, void** ppv);

template <class T>
class CComCreator;
template <class TAlone, class TAggregated>
class CComCreator2;
template <class Base>
class CComObject;
template <class Contained>
class CComAggObject;
template <class Base>
class CComObjectCached;
class CComClassFactory;

// How the objects of a creatable class (whose class id pclsid names) and its
// class object are made: alone or aggregated, by a cached class factory.
template <class T, const CLSID* pclsid>
class CComCoClass
{
public:
    using CreatorClass = CComCreator2<CComCreator<CComObject<T>>, CComCreator<CComAggObject<T>>>;
    using ClassFactoryCreatorClass = CComCreator<CComObjectCached<CComClassFactory>>;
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
        this->m_dwRef = Base::kDestroyingRefCount;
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
        std::unique_ptr<CComObject> pObject(new (std::nothrow) CComObject());
        if (!pObject)
            return E_OUTOFMEMORY;
        const HRESULT hr = ConstructObject(*pObject);
        if (FAILED(hr))
            return hr;
        *ppObject = pObject.release();
        return S_OK;
    }
};

// The class inside an aggregate: its interfaces are faces of the outer
// object, so their IUnknown methods go to the outer object.
template <class Base>
class CComContainedObject final : public Base
{
public:
    explicit CComContainedObject(IUnknown* pOuter) noexcept { this->m_pOuterUnknown = pOuter; }

    STDMETHOD_(ULONG, AddRef)() noexcept override { return this->m_pOuterUnknown->AddRef(); }
    STDMETHOD_(ULONG, Release)() noexcept override { return this->m_pOuterUnknown->Release(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) noexcept override
    {
        return this->m_pOuterUnknown->QueryInterface(iid, ppv);
    }
};

// An aggregated class: the outer object holds this wrapper's own IUnknown,
// which alone counts the aggregate's references and answers for the
// contained object's interfaces. It holds one module lock while it lives.
template <class Contained>
class CComAggObject final : public IUnknown, public CComObjectRootEx<typename Contained::ThreadModelType>
{
public:
    explicit CComAggObject(IUnknown* pOuter) noexcept : m_contained(pOuter) { ModuleLock(); }
    ~CComAggObject()
    {
        this->m_dwRef = CComAggObject::kDestroyingRefCount;
        m_contained.FinalRelease();
        ModuleUnlock();
    }
    CComAggObject(const CComAggObject&) = delete;
    CComAggObject& operator=(const CComAggObject&) = delete;

    HRESULT InitialConstruct() noexcept { return m_contained.InitialConstruct(); }
    HRESULT FinalConstruct() noexcept { return m_contained.FinalConstruct(); }

    STDMETHOD_(ULONG, AddRef)() noexcept override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() noexcept override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0)
            delete this;
        return count;
    }
    // IUnknown is this wrapper itself; every other interface comes from the
    // contained object's map, and its reference goes to the outer object.
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) noexcept override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (::IsEqualIID(iid, IID_IUnknown))
        {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained.QueryInterfaceFromMap(iid, ppv);
    }

private:
    CComContainedObject<Contained> m_contained;
};

// A class object kept by the module's object map. The map holds the first
// reference, which does not lock the module; any further one does, so the
// library stays loaded while anyone outside holds the object. The count and
// the module lock change together under the object's own lock.
template <class Base>
class CComObjectCached final : public Base
{
public:
    template <class... TArgs>
    explicit CComObjectCached(TArgs... args) noexcept : Base(args...)
    {
    }
    ~CComObjectCached()
    {
        this->m_dwRef = Base::kDestroyingRefCount;
        this->FinalRelease();
    }

    HRESULT InitialConstruct() noexcept
    {
        const HRESULT hr = Base::InitialConstruct();
        return FAILED(hr) ? hr : m_csCached.Init();
    }

    STDMETHOD_(ULONG, AddRef)() noexcept override
    {
        CComCritSecLock lock(m_csCached);
        const ULONG count = this->InternalAddRef();
        if (count == 2)
            ModuleLock();
        return count;
    }
    STDMETHOD_(ULONG, Release)() noexcept override
    {
        ULONG count = 0;
        {
            CComCritSecLock lock(m_csCached);
            count = this->InternalRelease();
            if (count == 1)
                ModuleUnlock();
        }
        if (count == 0)
            delete this;
        return count;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) noexcept override
    {
        return this->QueryInterfaceFromMap(iid, ppv);
    }

private:
    CComCriticalSection m_csCached;
};

// Makes one wrapper object T and answers the interface asked for. The
// construction reference keeps the object alive through FinalConstruct; any
// failure destroys it again, which gives back the module lock it took.
template <class T>
class CComCreator
{
public:
    static HRESULT CreateInstance(REFIID iid, void** ppv) noexcept
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        return Finish(std::unique_ptr<T>(new (std::nothrow) T()), iid, ppv);
    }

    template <class TArg>
    static HRESULT CreateInstance(TArg arg, REFIID iid, void** ppv) noexcept
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        return Finish(std::unique_ptr<T>(new (std::nothrow) T(arg)), iid, ppv);
    }

private:
    // Owns the new object until a query has given it a reference.
    static HRESULT Finish(std::unique_ptr<T> pObject, REFIID iid, void** ppv) noexcept
    {
        if (!pObject)
            return E_OUTOFMEMORY;
        HRESULT hr = ConstructObject(*pObject);
        if (SUCCEEDED(hr))
            hr = pObject->QueryInterface(iid, ppv);
        if (hr != S_OK)
        {
            *ppv = nullptr;
            return hr;
        }
        // The reference QueryInterface counted owns the object from here on.
        static_cast<void>(pObject.release());
        return S_OK;
    }
};

// The instance creator of an aggregatable class: alone without an outer
// object, aggregated with one.
template <class TAlone, class TAggregated>
class CComCreator2
{
public:
    static HRESULT CreateInstance(IUnknown* pOuter, REFIID iid, void** ppv) noexcept
    {
        return pOuter == nullptr ? TAlone::CreateInstance(iid, ppv) : TAggregated::CreateInstance(pOuter, iid, ppv);
    }
};
} // namespace com
