// The module's registration behind DllRegisterServer, DllUnregisterServer
// and DllInstall: the two scripts and the type library, and where the
// proxy/stub's keys go.
#include "server/Registration.h"

#include <atomic>
#include <cwchar>
#include <string>
#include <vector>

#include "Quillmarsh.h"
#include "common/AsciiText.h"
#include "common/LastError.h"
#include "registrar/Registrar.h"
#include "server/Module.h"
#include "server/PerViewCollections.h"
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

std::wstring GuidText(REFGUID guid)
{
    wchar_t szGuid[39];
    ::StringFromGUID2(guid, szGuid, 39);
    return szGuid;
}

HRESULT RunScript(UINT nResourceId, bool bRegister, CRegistrar::ScriptPruner pfnPrune = nullptr) noexcept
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
        // The ids of the interface definition, which the scripts do not
        // write again.
        if (SUCCEEDED(hr))
            hr = registrar.AddReplacement(L"CLSID", GuidText(CLSID_QuillmarshOLE).c_str());
        if (SUCCEEDED(hr))
            hr = registrar.AddReplacement(L"LIBID", GuidText(CQuillmarshModule::TypeLibraryId()).c_str());
        if (FAILED(hr))
            return hr;
        // The registrar reports its own failures where it finds them.
        return bRegister ? registrar.ResourceRegister(sPath.c_str(), nResourceId)
                         : registrar.ResourceUnregister(sPath.c_str(), nResourceId, pfnPrune);
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT RunTypeLibStep(bool bRegister) noexcept;

const wchar_t kMachineClassesKey[] = L"Software\\Classes";

// The classes root a registration writes: the machine's, or the user's.
HKEY ClassesHive() noexcept
{
    return g_bPerUserRegistration.load() ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// This process's registry view and the other one. A 32-bit process on 32-bit
// Windows has no other view: the flags would name its own.
constexpr REGSAM kOwnView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

bool HasOtherView() noexcept
{
    if (sizeof(void*) == 8)
        return true;
    BOOL bWow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &bWow64) && bWow64;
}

std::wstring ClassesSubkey(const std::wstring& sSubkey)
{
    std::wstring sPath = kMachineClassesKey;
    if (!sSubkey.empty())
        sPath += L"\\" + sSubkey;
    return sPath;
}

HRESULT Win32Result(LSTATUS lStatus) noexcept
{
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(lStatus));
}

// The one rule on which keys both views share: all but those of the
// per-view collections.
bool IsSharedByBothViews(const std::wstring& sCollection) noexcept
{
    for (const wchar_t* pszCollection : kPerViewCollections)
    {
        if (ascii_text::EqualsNoCase(sCollection, pszCollection))
            return false;
    }
    return true;
}

// Whether the class key sCollection is one key for both views: a volatile key
// made in this view under it shows in the other or not. A collection missing
// from this view holds nothing of ours.
HRESULT IsOneKeyForBothViews(const std::wstring& sCollection, bool& bShared) noexcept
{
    bShared = true;
    try
    {
        const std::wstring sPath = ClassesSubkey(sCollection);
        CUniqueRegKey hCollection;
        LSTATUS lStatus =
            ::RegOpenKeyExW(ClassesHive(), sPath.c_str(), 0, KEY_READ | KEY_WRITE | kOwnView, hCollection.put());
        if (lStatus == ERROR_FILE_NOT_FOUND)
            return S_OK;
        if (lStatus != ERROR_SUCCESS)
            return Win32Result(lStatus);
        const std::wstring sProbe = L"Quillmarsh view probe " + std::to_wstring(::GetCurrentProcessId());
        CUniqueRegKey hProbe;
        lStatus = ::RegCreateKeyExW(hCollection.get(), sProbe.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_READ,
                                    nullptr, hProbe.put(), nullptr);
        if (lStatus != ERROR_SUCCESS)
            return Win32Result(lStatus);
        CUniqueRegKey hSeen;
        lStatus = ::RegOpenKeyExW(ClassesHive(), (sPath + L"\\" + sProbe).c_str(), 0, KEY_READ | kOtherView,
                                  hSeen.put());
        bShared = lStatus == ERROR_SUCCESS;
        hSeen.reset();
        hProbe.reset();
        const LSTATUS lDeleted = ::RegDeleteKeyW(hCollection.get(), sProbe.c_str());
        if (lDeleted != ERROR_SUCCESS)
            return Win32Result(lDeleted);
        if (lStatus != ERROR_SUCCESS && lStatus != ERROR_FILE_NOT_FOUND)
            return Win32Result(lStatus);
        return S_OK;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

// Removes sSubkey of the classes root in this view, when the collection it
// lies in is this view's own.
HRESULT DeleteOwnViewKey(const std::wstring& sCollection, const std::wstring& sName) noexcept
{
    try
    {
        if (IsSharedByBothViews(sCollection))
            return S_OK;
        CUniqueRegKey hCollection;
        LSTATUS lStatus = ::RegOpenKeyExW(ClassesHive(), ClassesSubkey(sCollection).c_str(), 0,
                                          KEY_READ | KEY_WRITE | kOwnView, hCollection.put());
        if (lStatus == ERROR_SUCCESS)
            lStatus = ::RegDeleteTreeW(hCollection.get(), sName.c_str());
        if (lStatus != ERROR_SUCCESS && lStatus != ERROR_FILE_NOT_FOUND)
            return Win32Result(lStatus);
        return S_OK;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

// Wine's type library call writes the interface's key in both views, with the
// automation marshaler as its proxy/stub; the other bitness's own proxy/stub
// entry there comes back after it. Windows writes this view only.
class COtherViewProxyStubKeep
{
public:
    COtherViewProxyStubKeep() noexcept
    {
        if (!HasOtherView())
            return;
        try
        {
            m_sKey = ClassesSubkey(L"Interface\\" + GuidText(IID_IQuillmarshOLE) + L"\\ProxyStubClsid32");
            m_bHad = ReadDefault(m_sKey, m_sBefore);
        }
        catch (...)
        {
            m_bHad = false;
        }
    }
    COtherViewProxyStubKeep(const COtherViewProxyStubKeep&) = delete;
    COtherViewProxyStubKeep& operator=(const COtherViewProxyStubKeep&) = delete;

    HRESULT PutBack() const noexcept
    {
        std::wstring sNow;
        if (!m_bHad || (ReadDefault(m_sKey, sNow) && sNow == m_sBefore))
            return S_OK;
        CUniqueRegKey hKey;
        LSTATUS lStatus = ::RegCreateKeyExW(ClassesHive(), m_sKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_WRITE | kOtherView, nullptr, hKey.put(), nullptr);
        if (lStatus == ERROR_SUCCESS)
            lStatus = ::RegSetValueExW(hKey.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(m_sBefore.c_str()),
                                       static_cast<DWORD>((m_sBefore.size() + 1) * sizeof(wchar_t)));
        return Win32Result(lStatus);
    }

private:
    static bool ReadDefault(const std::wstring& sKey, std::wstring& sValue) noexcept
    {
        wchar_t szValue[64] = {};
        DWORD cbValue = sizeof(szValue) - sizeof(wchar_t);
        DWORD dwType = 0;
        CUniqueRegKey hKey;
        if (::RegOpenKeyExW(ClassesHive(), sKey.c_str(), 0, KEY_READ | kOtherView, hKey.put()) != ERROR_SUCCESS ||
            ::RegQueryValueExW(hKey.get(), nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(szValue), &cbValue) !=
                ERROR_SUCCESS ||
            dwType != REG_SZ)
            return false;
        try
        {
            sValue = szValue;
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    std::wstring m_sKey;
    std::wstring m_sBefore;
    bool m_bHad = false;
};

// The keys of a script that lie in collections of this view alone: a NoRemove
// key is a collection to look into, any other key stays whole or goes whole.
void KeepOwnViewKeys(std::vector<registrar_script::CKey>& aKeys, const std::wstring& sCollection)
{
    std::vector<registrar_script::CKey> aKept;
    for (registrar_script::CKey& key : aKeys)
    {
        if (key.m_eFlag == registrar_script::EKeyFlag::NoRemove)
        {
            KeepOwnViewKeys(key.m_aSubkeys, sCollection.empty() ? key.m_sName : sCollection + L"\\" + key.m_sName);
            if (!key.m_aSubkeys.empty())
                aKept.push_back(std::move(key));
            continue;
        }
        if (!IsSharedByBothViews(sCollection))
            aKept.push_back(std::move(key));
    }
    aKeys = std::move(aKept);
}

// Leaves in a script only the keys of its classes root that are this
// view's own. The registrar runs it inside its own catch.
HRESULT KeepOwnViewPart(registrar_script::CScript& script)
{
    for (registrar_script::CRoot& root : script.m_aRoots)
    {
        // Only the classes root has views of its own to tell apart.
        if (root.m_eRoot == registrar_script::ERootKey::ClassesRoot)
            KeepOwnViewKeys(root.m_aKeys, std::wstring());
    }
    return S_OK;
}

// Walks back the part of a script that is this view's own, parsed whole first
// as every run is.
HRESULT UnregisterOwnViewPart(UINT nResourceId) noexcept
{
    return RunScript(nResourceId, false, &KeepOwnViewPart);
}

// The type library's entry of this bitness alone ("win32" or "win64" below
// its version and locale), where the type library key is shared; else the
// whole registration, which is this view's.
HRESULT UnregisterOwnViewTypeLib() noexcept
{
    try
    {
        if (!IsSharedByBothViews(L"TypeLib"))
            return RunTypeLibStep(false);
        std::wstring sPath;
        HRESULT hr = GetModulePath(sPath);
        CUniqueInterface<ITypeLib> pTypeLib;
        std::wstring sLoadedPath;
        if (SUCCEEDED(hr))
            hr = LoadModuleTypeLib(sPath.c_str(), pTypeLib.put(), sLoadedPath);
        TLIBATTR* pAttr = nullptr;
        if (SUCCEEDED(hr))
            hr = pTypeLib.get()->GetLibAttr(&pAttr);
        if (FAILED(hr))
            return hr;
        // Copied and given back at once: its release needs the library too,
        // which a one-handle owner does not hold.
        const TLIBATTR attr = *pAttr;
        pTypeLib.get()->ReleaseTLibAttr(pAttr);
        wchar_t szVersion[32];
        std::swprintf(szVersion, 32, L"%x.%x", attr.wMajorVerNum, attr.wMinorVerNum);
        wchar_t szLocale[16];
        std::swprintf(szLocale, 16, L"%lx", static_cast<unsigned long>(attr.lcid));
        const std::wstring sLocaleKey = L"TypeLib\\" + GuidText(attr.guid) + L"\\" + szVersion + L"\\" + szLocale;
        CUniqueRegKey hLocale;
        LSTATUS lStatus = ::RegOpenKeyExW(ClassesHive(), ClassesSubkey(sLocaleKey).c_str(), 0,
                                          KEY_READ | KEY_WRITE | kOwnView, hLocale.put());
        if (lStatus == ERROR_SUCCESS)
            lStatus = ::RegDeleteTreeW(hLocale.get(), attr.syskind == SYS_WIN64 ? L"win64" : L"win32");
        if (lStatus != ERROR_SUCCESS && lStatus != ERROR_FILE_NOT_FOUND)
            return Win32Result(lStatus);
        return S_OK;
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
    {
        const COtherViewProxyStubKeep otherProxyStub;
        hr = RunTypeLibStep(true);
        if (SUCCEEDED(hr))
            hr = otherProxyStub.PutBack();
    }
    return hr;
}

HRESULT FindUnregisterScope(EUnregisterScope& eScope) noexcept
{
    eScope = EUnregisterScope::Everything;
    if (!HasOtherView())
        return S_OK;
    try
    {
        const std::wstring sServer = ClassesSubkey(L"CLSID\\" + GuidText(CLSID_QuillmarshOLE) + L"\\InprocServer32");
        CUniqueRegKey hServer;
        const LSTATUS lStatus = ::RegOpenKeyExW(ClassesHive(), sServer.c_str(), 0, KEY_READ | kOtherView, hServer.put());
        if (lStatus == ERROR_FILE_NOT_FOUND)
            return S_OK;
        if (lStatus != ERROR_SUCCESS)
            return Win32Result(lStatus);
        // Where both views share the class key (the user's classes under
        // Wine), what the other view shows is this registration itself.
        bool bShared = true;
        const HRESULT hr = IsOneKeyForBothViews(L"CLSID", bShared);
        if (SUCCEEDED(hr) && !bShared)
            eScope = EUnregisterScope::OwnViewOnly;
        return hr;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnregisterModule(EUnregisterScope eScope) noexcept
{
    CThreadLocaleScope locale;
    if (eScope == EUnregisterScope::OwnViewOnly)
    {
        HRESULT hr = UnregisterOwnViewPart(IDR_QUILLMARSHOLE);
        if (SUCCEEDED(hr))
            hr = UnregisterOwnViewTypeLib();
        if (SUCCEEDED(hr))
            hr = UnregisterOwnViewPart(IDR_QUILLMARSH_APPID);
        return hr;
    }
    HRESULT hr = RunClassScripts(FALSE);
    if (SUCCEEDED(hr))
        hr = RunTypeLibStep(false);
    if (SUCCEEDED(hr))
        hr = RunScript(IDR_QUILLMARSH_APPID, false);
    return hr;
}

HRESULT UnregisterOwnViewProxyStub() noexcept
{
    try
    {
        const std::wstring sInterface = GuidText(IID_IQuillmarshOLE);
        // The proxy/stub's class id is the interface's id.
        HRESULT hr = DeleteOwnViewKey(L"CLSID", sInterface);
        if (SUCCEEDED(hr))
            hr = DeleteOwnViewKey(L"Interface", sInterface);
        return hr;
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
}

HRESULT UpdateRegistryQuillmarshOLE(BOOL bRegister) noexcept
{
    return RunScript(IDR_QUILLMARSHOLE, bRegister != FALSE);
}
