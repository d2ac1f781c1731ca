// The module's registration behind DllRegisterServer, DllUnregisterServer
// and DllInstall: the two scripts and the type library, and where the
// proxy/stub's keys go.
#include "server/Registration.h"

#include <atomic>
#include <string>

#include "common/LastError.h"
#include "registrar/Registrar.h"
#include "server/Module.h"
#include "server/resource.h"

namespace
{
// On only for the length of a CPerUserRegistration asked for per-user.
std::atomic<bool> g_bPerUserRegistration{false};

// The scripts are widened with the thread's ANSI code page: registration runs
// under the system default locale, and the caller's locale comes back after.
class CThreadLocaleScope
{
public:
    CThreadLocaleScope() noexcept : m_lcidPrevious(::GetThreadLocale()) { ::SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
    ~CThreadLocaleScope() { ::SetThreadLocale(m_lcidPrevious); }
    CThreadLocaleScope(const CThreadLocaleScope&) = delete;
    CThreadLocaleScope& operator=(const CThreadLocaleScope&) = delete;

private:
    LCID m_lcidPrevious;
};

// The library's full path; 260 characters or more do not fit the registrar.
HRESULT GetModulePath(std::wstring& sPath) noexcept
{
    wchar_t szPath[MAX_PATH];
    const DWORD cchPath = ::GetModuleFileNameW(g_QuillmarshModule.GetModuleInstance(), szPath, MAX_PATH);
    if (cchPath == 0)
        return LastErrorResult();
    if (cchPath >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    try
    {
        sPath.assign(szPath, cchPath);
        return S_OK;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT RunScript(UINT nResourceId, bool bRegister) noexcept
{
    try
    {
        std::wstring sPath;
        HRESULT hr = GetModulePath(sPath);
        if (FAILED(hr))
            return hr;
        CRegistrar registrar(g_bPerUserRegistration.load());
        hr = g_QuillmarshModule.AddCommonRGSReplacements(&registrar);
        if (SUCCEEDED(hr))
            hr = registrar.AddReplacement(L"Module", registrar_script::DoubledQuotes(sPath).c_str());
        if (SUCCEEDED(hr))
            hr = registrar.AddReplacement(L"Module_Raw", sPath.c_str());
        if (FAILED(hr))
            return hr;
        // The registrar reports its own failures where it finds them.
        return bRegister ? registrar.ResourceRegister(sPath.c_str(), nResourceId)
                         : registrar.ResourceUnregister(sPath.c_str(), nResourceId);
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT RunTypeLibStep(bool bRegister) noexcept
{
    std::wstring sPath;
    const HRESULT hr = GetModulePath(sPath);
    if (FAILED(hr))
        return hr;
    const bool bPerUser = g_bPerUserRegistration.load();
    return bRegister ? RegisterModuleTypeLib(sPath.c_str(), bPerUser)
                     : UnregisterModuleTypeLib(sPath.c_str(), bPerUser);
}

HRESULT RunClassScripts(BOOL bRegister) noexcept
{
    for (com::CObjectMapEntry& entry : CQuillmarshModule::GetObjectMap())
    {
        if (entry.pfnUpdateRegistry == nullptr)
            continue;
        const HRESULT hr = entry.pfnUpdateRegistry(bRegister);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
} // namespace

CPerUserRegistration::CPerUserRegistration(bool bPerUser) noexcept : m_bPrevious(g_bPerUserRegistration.load())
{
    if (bPerUser)
        g_bPerUserRegistration.store(true);
}

CPerUserRegistration::~CPerUserRegistration()
{
    g_bPerUserRegistration.store(m_bPrevious);
}

CClassesRootOverride::CClassesRootOverride() noexcept
{
    if (!g_bPerUserRegistration.load())
        return;
    // The same key the registrar writes the scripts under, made when missing.
    LSTATUS lStatus = ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_READ | KEY_WRITE, nullptr, m_hUserClasses.put(), nullptr);
    if (lStatus == ERROR_SUCCESS)
        lStatus = ::RegOverridePredefKey(HKEY_CLASSES_ROOT, m_hUserClasses.get());
    m_bOverridden = lStatus == ERROR_SUCCESS;
    m_hr = HRESULT_FROM_WIN32(lStatus);
}

CClassesRootOverride::~CClassesRootOverride()
{
    if (m_bOverridden)
        ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
}

HRESULT RegisterModule() noexcept
{
    CThreadLocaleScope locale;
    HRESULT hr = RunScript(IDR_QUILLMARSH_APPID, true);
    if (SUCCEEDED(hr))
        hr = RunClassScripts(TRUE);
    if (SUCCEEDED(hr))
        hr = RunTypeLibStep(true);
    return hr;
}

HRESULT UnregisterModule() noexcept
{
    CThreadLocaleScope locale;
    HRESULT hr = RunClassScripts(FALSE);
    if (SUCCEEDED(hr))
        hr = RunTypeLibStep(false);
    if (SUCCEEDED(hr))
        hr = RunScript(IDR_QUILLMARSH_APPID, false);
    return hr;
}

HRESULT UpdateRegistryQuillmarshOLE(BOOL bRegister) noexcept
{
    return RunScript(IDR_QUILLMARSHOLE, bRegister != FALSE);
}
