// The in-process server's module: the object map with its cached class
// objects, and the template of a DLL's module with the entry point and the
// two exports the COM runtime calls. Registration is the server's own.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstddef>

#include "com/Module.h"
#include "com/ComObject.h"

namespace com
{
// One creatable class. The map's reference to the cached class object is
// its first; the object lives until the map is destroyed at unload.
struct CObjectMapEntry
{
    const CLSID* pclsid;
    ClassObjectCreatorFunc pfnGetClassObject;
    InstanceCreatorFunc pfnCreateInstance;
    std::atomic<IUnknown*> pCF;
};

class CObjectMap
{
public:
    template <std::size_t N>
    explicit CObjectMap(CObjectMapEntry (&entries)[N]) noexcept : m_pBegin(entries), m_pEnd(entries + N)
    {
    }
    ~CObjectMap();
    CObjectMap(const CObjectMap&) = delete;
    CObjectMap& operator=(const CObjectMap&) = delete;

    CObjectMapEntry* begin() const noexcept { return m_pBegin; }
    CObjectMapEntry* end() const noexcept { return m_pEnd; }
    CObjectMapEntry* Find(REFCLSID rclsid) const noexcept;

private:
    CObjectMapEntry* m_pBegin;
    CObjectMapEntry* m_pEnd;
};

// The module of an in-process server: the entry point and the two exports
// the COM runtime calls. T names its object map: static CObjectMap&
// GetObjectMap().
template <class T>
class CDllModuleT : public CModule
{
public:
    BOOL DllMain(DWORD dwReason, LPVOID, HINSTANCE hInstance) noexcept
    {
        if (dwReason == DLL_PROCESS_ATTACH)
        {
            m_hInstance = hInstance;
            if (!this->IsInitialized())
                return FALSE;
        }
        return TRUE;
    }

    HRESULT DllCanUnloadNow() noexcept { return this->GetLockCount() == 0 ? S_OK : S_FALSE; }

    // The cached class object of the map entry for rclsid, made at the first
    // request; two threads asking at once get the same one.
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!this->IsInitialized())
            return E_UNEXPECTED;
        CObjectMapEntry* pEntry = T::GetObjectMap().Find(rclsid);
        if (pEntry == nullptr)
            return CLASS_E_CLASSNOTAVAILABLE;
        IUnknown* pClassObject = pEntry->pCF.load(std::memory_order_acquire);
        if (pClassObject == nullptr)
        {
            CComCritSecLock lock(this->m_csStaticDataInit);
            pClassObject = pEntry->pCF.load(std::memory_order_acquire);
            if (pClassObject == nullptr)
            {
                if (pEntry->pfnGetClassObject == nullptr)
                    return CLASS_E_CLASSNOTAVAILABLE;
                const HRESULT hr = pEntry->pfnGetClassObject(pEntry->pfnCreateInstance, IID_IUnknown,
                                                             reinterpret_cast<void**>(&pClassObject));
                if (FAILED(hr))
                    return hr;
                if (pClassObject == nullptr)
                    return CLASS_E_CLASSNOTAVAILABLE;
                pEntry->pCF.store(pClassObject, std::memory_order_release);
            }
        }
        HRESULT hr = pClassObject->QueryInterface(riid, ppv);
        if (hr == S_OK && *ppv == nullptr)
            hr = CLASS_E_CLASSNOTAVAILABLE;
        return hr;
    }

    // Recorded by the entry point at attach; null before.
    HINSTANCE GetModuleInstance() const noexcept { return m_hInstance; }

private:
    HINSTANCE m_hInstance = nullptr;
};
} // namespace com
