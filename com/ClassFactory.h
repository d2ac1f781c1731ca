// The class object of a creatable class: answers IUnknown and IClassFactory,
// hands creation to the instance creator of its object-map entry and
// refuses aggregation for any interface but IUnknown. Used from every
// apartment, so its count is interlocked (kept by CComObjectCached).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "com/ComObject.h"

namespace com
{
class CComClassFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory
{
public:
    explicit CComClassFactory(InstanceCreatorFunc pfnCreateInstance) noexcept
        : m_pfnCreateInstance(pfnCreateInstance)
    {
    }

    HRESULT QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept
    {
        static const CInterfaceEntry<CComClassFactory> kInterfaceMap[] = {
            {&IID_IClassFactory, &CastToInterface<IClassFactory, CComClassFactory>},
        };
        return com::QueryInterfaceFromMap(this, kInterfaceMap, iid, ppv);
    }

    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override
    {
        if (ppvObject == nullptr)
            return E_POINTER;
        *ppvObject = nullptr;
        // An aggregate must hand its outer object the inner IUnknown.
        if (pUnkOuter != nullptr && !::IsEqualIID(riid, IID_IUnknown))
            return CLASS_E_NOAGGREGATION;
        if (m_pfnCreateInstance == nullptr)
            return E_UNEXPECTED;
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObject);
    }

    STDMETHOD(LockServer)(BOOL fLock) noexcept override
    {
        if (fLock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }

protected:
    ~CComClassFactory() = default;

private:
    InstanceCreatorFunc m_pfnCreateInstance;
};
} // namespace com
