// The library's module: its lock count, type library id and APPID, the
// object map with its cached class objects, and what the exports do.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstddef>

#include "server/ComObject.h"

// The registrar's side of a script run: the named values put in for
// %NAME% in the registration scripts.
class IRegistrarReplacements
{
public:
    virtual HRESULT AddReplacement(const wchar_t* pszName, const wchar_t* pszValue) = 0;

protected:
    ~IRegistrarReplacements() = default;
};

// One creatable class. The map's reference to the cached class object is
// its first; the object lives until the map is destroyed at unload.
struct CObjectMapEntry
{
    const CLSID* pclsid;
    HRESULT (*pfnUpdateRegistry)(BOOL bRegister);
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

// A module that carries a type library and an APPID. T names them:
// static const GUID& TypeLibraryId(), static const wchar_t* GetAppId().
template <class T>
class CAtlModuleT : public CAtlModule
{
public:
    CAtlModuleT() noexcept { m_libid = T::TypeLibraryId(); }

    HRESULT AddCommonRGSReplacements(IRegistrarReplacements* pRegistrar) noexcept override
    {
        if (pRegistrar == nullptr)
            return E_POINTER;
        return pRegistrar->AddReplacement(L"APPID", T::GetAppId());
    }
};

// The module of an in-process server: the entry point and the two exports
// the COM runtime calls. T names its object map: static CObjectMap&
// GetObjectMap().
template <class T>
class CAtlDllModuleT : public CAtlModuleT<T>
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

// Quillmarsh.dll's module. The proxy/stub of IQuillmarshOLE is merged into
// the library, so the exports ask it first.
class CQuillmarshModule final : public CAtlDllModuleT<CQuillmarshModule>
{
public:
    // Registration script of the APPID.
    static constexpr UINT kAppIdRegistryResource = 101;

    static const GUID& TypeLibraryId() noexcept;
    // In braces, as the registry writes it.
    static const wchar_t* GetAppId() noexcept;
    static CObjectMap& GetObjectMap() noexcept;

    BOOL DllMain(DWORD dwReason, LPVOID pReserved, HINSTANCE hInstance) noexcept;
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept;
    HRESULT DllCanUnloadNow() noexcept;
};

extern CQuillmarshModule g_QuillmarshModule;
