#include "registrar/Registrar.h"

#include <vector>

#include "common/LastError.h"
#include "common/NumberText.h"
#include "common/WinResources.h"
#include "diagnostics/Logger.h"
#include "registrar/Results.h"

using registrar_script::CKey;
using registrar_script::CRoot;
using registrar_script::CScript;
using registrar_script::CScriptResult;
using registrar_script::CValue;
using registrar_script::EKeyFlag;
using registrar_script::ERootKey;
using registrar_script::EScriptError;

namespace
{
HRESULT SetStringValue(HKEY hKey, const wchar_t* pszName, const std::wstring& sData) noexcept
{
    const DWORD cbData = static_cast<DWORD>((sData.size() + 1) * sizeof(wchar_t));
    const LSTATUS lStatus = ::RegSetValueExW(hKey, pszName, 0, REG_SZ,
                                             reinterpret_cast<const BYTE*>(sData.c_str()), cbData);
    return Win32Result(lStatus);
}

HRESULT RegisterKey(HKEY hParent, const CKey& key)
{
    if (key.m_eFlag == EKeyFlag::ForceRemove)
    {
        const LSTATUS lStatus = ::RegDeleteTreeW(hParent, key.m_sName.c_str());
        if (lStatus != ERROR_SUCCESS && lStatus != ERROR_FILE_NOT_FOUND)
            return Win32Result(lStatus);
    }
    CUniqueRegKey hKey;
    LSTATUS lStatus = ::RegCreateKeyExW(hParent, key.m_sName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_READ | KEY_WRITE, nullptr, hKey.put(), nullptr);
    if (lStatus != ERROR_SUCCESS)
        return Win32Result(lStatus);
    HRESULT hr = S_OK;
    if (key.m_bHasDefault)
    {
        hr = SetStringValue(hKey.get(), nullptr, key.m_sDefault);
        if (FAILED(hr))
            return hr;
    }
    for (const CValue& value : key.m_aValues)
    {
        hr = SetStringValue(hKey.get(), value.m_sName.c_str(), value.m_sData);
        if (FAILED(hr))
            return hr;
    }
    for (const CKey& subkey : key.m_aSubkeys)
    {
        hr = RegisterKey(hKey.get(), subkey);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Named values go; the key goes when it is not NoRemove and, once its own
// subtree is handled, nothing else is left under it. Missing is no failure.
HRESULT UnregisterKey(HKEY hParent, const CKey& key)
{
    DWORD cSubkeys = 0;
    {
        CUniqueRegKey hKey;
        LSTATUS lStatus = ::RegOpenKeyExW(hParent, key.m_sName.c_str(), 0, KEY_READ | KEY_WRITE, hKey.put());
        if (lStatus == ERROR_FILE_NOT_FOUND)
            return S_OK;
        if (lStatus != ERROR_SUCCESS)
            return Win32Result(lStatus);
        for (const CValue& value : key.m_aValues)
        {
            lStatus = ::RegDeleteValueW(hKey.get(), value.m_sName.c_str());
            if (lStatus != ERROR_SUCCESS && lStatus != ERROR_FILE_NOT_FOUND)
                return Win32Result(lStatus);
        }
        for (const CKey& subkey : key.m_aSubkeys)
        {
            const HRESULT hr = UnregisterKey(hKey.get(), subkey);
            if (FAILED(hr))
                return hr;
        }
        if (key.m_eFlag == EKeyFlag::NoRemove)
            return S_OK;
        lStatus = ::RegQueryInfoKeyW(hKey.get(), nullptr, nullptr, nullptr, &cSubkeys, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
        if (lStatus != ERROR_SUCCESS)
            return Win32Result(lStatus);
    }
    if (cSubkeys != 0)
        return S_OK;
    const LSTATUS lStatus = ::RegDeleteKeyW(hParent, key.m_sName.c_str());
    if (lStatus != ERROR_SUCCESS && lStatus != ERROR_FILE_NOT_FOUND)
        return Win32Result(lStatus);
    return S_OK;
}

HKEY PredefinedKey(ERootKey eRoot) noexcept
{
    switch (eRoot)
    {
    case ERootKey::ClassesRoot:
        return HKEY_CLASSES_ROOT;
    case ERootKey::CurrentUser:
        return HKEY_CURRENT_USER;
    case ERootKey::LocalMachine:
        return HKEY_LOCAL_MACHINE;
    case ERootKey::Users:
        return HKEY_USERS;
    }
    return nullptr;
}

// The key a root stands for. Per user, HKCR is the user's own classes key:
// created when registering, and when missing at unregistration there is
// nothing to remove (hRoot stays empty, S_OK).
HRESULT OpenRoot(ERootKey eRoot, bool bPerUser, bool bRegister, HKEY& hRoot, CUniqueRegKey& hOwned) noexcept
{
    hRoot = nullptr;
    if (!(bPerUser && eRoot == ERootKey::ClassesRoot))
    {
        hRoot = PredefinedKey(eRoot);
        return S_OK;
    }
    LSTATUS lStatus;
    if (bRegister)
        lStatus = ::RegCreateKeyExW(HKEY_CURRENT_USER, kClassesKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_READ | KEY_WRITE, nullptr, hOwned.put(), nullptr);
    else
        lStatus = ::RegOpenKeyExW(HKEY_CURRENT_USER, kClassesKey, 0, KEY_READ | KEY_WRITE, hOwned.put());
    if (!bRegister && lStatus == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (lStatus != ERROR_SUCCESS)
        return Win32Result(lStatus);
    hRoot = hOwned.get();
    return S_OK;
}

HRESULT WalkScript(const CScript& script, bool bPerUser, bool bRegister)
{
    for (const CRoot& root : script.m_aRoots)
    {
        HKEY hRoot = nullptr;
        CUniqueRegKey hOwned;
        HRESULT hr = OpenRoot(root.m_eRoot, bPerUser, bRegister, hRoot, hOwned);
        if (FAILED(hr))
            return hr;
        if (hRoot == nullptr)
            continue;
        for (const CKey& key : root.m_aKeys)
        {
            hr = bRegister ? RegisterKey(hRoot, key) : UnregisterKey(hRoot, key);
            if (FAILED(hr))
            {
                LOG_LINE(ERROR_LOG_LEVEL, L"CRegistrar::WalkScript - registry step failed",
                         static_cast<unsigned long>(hr));
                return hr;
            }
        }
    }
    return S_OK;
}

template <typename TFunction>
TFunction ExportedFunction(HMODULE hModule, const char* pszName) noexcept
{
    if (hModule == nullptr)
        return nullptr;
    return reinterpret_cast<TFunction>(reinterpret_cast<void*>(::GetProcAddress(hModule, pszName)));
}

// The module's path with its extension replaced by ".tlb".
std::wstring TypeLibFilePath(const std::wstring& sModulePath)
{
    const std::size_t nSlash = sModulePath.find_last_of(L"\\/");
    const std::size_t nDot = sModulePath.find_last_of(L'.');
    std::wstring sPath = sModulePath;
    if (nDot != std::wstring::npos && (nSlash == std::wstring::npos || nDot > nSlash))
        sPath.erase(nDot);
    return sPath + L".tlb";
}

// The folder of the type library's help file, empty when it has none.
std::wstring HelpFolder(ITypeLib* pTypeLib)
{
    CUniqueBstr bstrHelpFile;
    if (FAILED(pTypeLib->GetDocumentation(-1, nullptr, nullptr, nullptr, bstrHelpFile.put())) || !bstrHelpFile)
        return std::wstring();
    std::wstring sFolder(bstrHelpFile.get(), ::SysStringLen(bstrHelpFile.get()));
    const std::size_t nSlash = sFolder.find_last_of(L"\\/");
    if (nSlash == std::wstring::npos)
        return std::wstring();
    sFolder.erase(nSlash);
    return sFolder;
}

HMODULE LoadedOleAut32() noexcept
{
    return ::GetModuleHandleW(L"OLEAUT32.DLL");
}

// The library id, version, locale and platform of a module's type library.
HRESULT LoadModuleTypeLibAttributes(const wchar_t* pszModulePath, TLIBATTR& attr) noexcept
{
    CUniqueInterface<ITypeLib> pTypeLib;
    std::wstring sPath;
    HRESULT hr = LoadModuleTypeLib(pszModulePath, pTypeLib.put(), sPath);
    if (FAILED(hr))
        return hr;
    TLIBATTR* pAttr = nullptr;
    hr = pTypeLib.get()->GetLibAttr(&pAttr);
    if (FAILED(hr))
        return hr;
    // Copied and given back at once: its release needs the library too,
    // which a one-handle owner does not hold.
    attr = *pAttr;
    pTypeLib.get()->ReleaseTLibAttr(pAttr);
    return S_OK;
}
} // namespace

HRESULT ScriptErrorResult(EScriptError eError) noexcept
{
    return static_cast<HRESULT>(static_cast<unsigned long>(kScriptErrorResultBase) |
                                static_cast<unsigned long>(eError));
}

HRESULT CRegistrar::AddReplacement(const wchar_t* pszName, const wchar_t* pszValue) noexcept
{
    if (pszName == nullptr || pszValue == nullptr)
        return E_POINTER;
    return ResultOf([&]() -> HRESULT {
        m_replacements.Add(pszName, pszValue);
        return S_OK;
    });
}

HRESULT CRegistrar::ResourceRegister(const wchar_t* pszModulePath, UINT nResourceId) noexcept
{
    return RunResource(pszModulePath, nResourceId, true);
}

HRESULT CRegistrar::ResourceUnregister(const wchar_t* pszModulePath, UINT nResourceId, ScriptPruner pfnPrune) noexcept
{
    return RunResource(pszModulePath, nResourceId, false, pfnPrune);
}

HRESULT CRegistrar::RunResource(const wchar_t* pszModulePath, UINT nResourceId, bool bRegister,
                                ScriptPruner pfnPrune) noexcept
{
    return ResultOf([&]() -> HRESULT {
        std::wstring sScript;
        const HRESULT hr = LoadScriptResource(pszModulePath, nResourceId, sScript);
        if (FAILED(hr))
        {
            LOG_LINE(ERROR_LOG_LEVEL, L"CRegistrar::RunResource - script resource not loaded",
                     static_cast<unsigned long>(hr));
            return hr;
        }
        return RunText(sScript, bRegister, pfnPrune);
    });
}

HRESULT CRegistrar::RunText(const std::wstring& sScript, bool bRegister, ScriptPruner pfnPrune) noexcept
{
    return ResultOf([&]() -> HRESULT {
        // The whole script is substituted and parsed before the first write.
        std::wstring sText;
        CScriptResult result = registrar_script::Substitute(sScript, m_replacements, sText);
        CScript script;
        if (result)
            result = registrar_script::Parse(sText, script);
        if (!result)
        {
            LOG_LINE(ERROR_LOG_LEVEL, L"CRegistrar::RunText - script refused",
                     std::wstring(registrar_script::Describe(result.m_eError)));
            return ScriptErrorResult(result.m_eError);
        }
        if (pfnPrune != nullptr)
        {
            const HRESULT hrPrune = pfnPrune(script);
            if (FAILED(hrPrune))
                return hrPrune;
        }
        return bRegister ? ApplyScript(script, m_bPerUser) : UnapplyScript(script, m_bPerUser);
    });
}

HRESULT LoadScriptResource(const wchar_t* pszModulePath, UINT nResourceId, std::wstring& sScript) noexcept
{
    if (pszModulePath == nullptr)
        return E_POINTER;
    return ResultOf([&]() -> HRESULT {
        CUniqueModule hModule(::LoadLibraryExW(pszModulePath, nullptr, LOAD_LIBRARY_AS_DATAFILE));
        if (!hModule)
            return LastErrorResult();
        HRSRC hResource = ::FindResourceW(hModule.get(), MAKEINTRESOURCEW(nResourceId), L"REGISTRY");
        if (hResource == nullptr)
            return LastErrorResult();
        const DWORD cbScript = ::SizeofResource(hModule.get(), hResource);
        HGLOBAL hData = ::LoadResource(hModule.get(), hResource);
        const char* pBytes = hData != nullptr ? static_cast<const char*>(::LockResource(hData)) : nullptr;
        if (pBytes == nullptr)
            return LastErrorResult();
        if (cbScript == 0)
        {
            sScript.clear();
            return S_OK;
        }
        const int cchScript =
            ::MultiByteToWideChar(CP_THREAD_ACP, 0, pBytes, static_cast<int>(cbScript), nullptr, 0);
        if (cchScript <= 0)
            return LastErrorResult();
        std::wstring sWide(static_cast<std::size_t>(cchScript), L'\0');
        if (::MultiByteToWideChar(CP_THREAD_ACP, 0, pBytes, static_cast<int>(cbScript), &sWide[0], cchScript) !=
            cchScript)
            return LastErrorResult();
        sScript = std::move(sWide);
        return S_OK;
    });
}

HRESULT ApplyScript(const CScript& script, bool bPerUser) noexcept
{
    return ResultOf([&]() -> HRESULT {
        return WalkScript(script, bPerUser, true);
    });
}

HRESULT UnapplyScript(const CScript& script, bool bPerUser) noexcept
{
    return ResultOf([&]() -> HRESULT {
        return WalkScript(script, bPerUser, false);
    });
}

CTypeLibFunctions ResolveTypeLibFunctions(HMODULE hOleAut32, bool bPerUser) noexcept
{
    CTypeLibFunctions functions{&::RegisterTypeLib, &::UnRegisterTypeLib};
    if (!bPerUser)
        return functions;
    if (auto pfnRegister = ExportedFunction<PFN_REGISTER_TYPE_LIB>(hOleAut32, "RegisterTypeLibForUser"))
        functions.m_pfnRegister = pfnRegister;
    if (auto pfnUnregister = ExportedFunction<PFN_UNREGISTER_TYPE_LIB>(hOleAut32, "UnRegisterTypeLibForUser"))
        functions.m_pfnUnregister = pfnUnregister;
    return functions;
}

HRESULT LoadModuleTypeLib(const wchar_t* pszModulePath, ITypeLib** ppTypeLib, std::wstring& sLoadedPath) noexcept
{
    if (pszModulePath == nullptr || ppTypeLib == nullptr)
        return E_POINTER;
    *ppTypeLib = nullptr;
    return ResultOf([&]() -> HRESULT {
        std::wstring sPath = pszModulePath;
        HRESULT hr = ::LoadTypeLibEx(sPath.c_str(), REGKIND_NONE, ppTypeLib);
        if (FAILED(hr))
        {
            sPath = TypeLibFilePath(sPath);
            hr = ::LoadTypeLibEx(sPath.c_str(), REGKIND_NONE, ppTypeLib);
        }
        if (SUCCEEDED(hr))
            sLoadedPath = std::move(sPath);
        return hr;
    });
}

HRESULT RegisterModuleTypeLib(const wchar_t* pszModulePath, bool bPerUser) noexcept
{
    return ResultOf([&]() -> HRESULT {
        CUniqueInterface<ITypeLib> pTypeLib;
        std::wstring sPath;
        HRESULT hr = LoadModuleTypeLib(pszModulePath, pTypeLib.put(), sPath);
        if (FAILED(hr))
            return hr;
        std::wstring sHelpFolder = HelpFolder(pTypeLib.get());
        const CTypeLibFunctions functions = ResolveTypeLibFunctions(LoadedOleAut32(), bPerUser);
        hr = functions.m_pfnRegister(pTypeLib.get(), &sPath[0], sHelpFolder.empty() ? nullptr : &sHelpFolder[0]);
        if (FAILED(hr))
            LOG_LINE(ERROR_LOG_LEVEL, L"RegisterModuleTypeLib - type library not registered",
                     static_cast<unsigned long>(hr));
        return hr;
    });
}

HRESULT UnregisterModuleTypeLib(const wchar_t* pszModulePath, bool bPerUser) noexcept
{
    return ResultOf([&]() -> HRESULT {
        TLIBATTR attr{};
        HRESULT hr = LoadModuleTypeLibAttributes(pszModulePath, attr);
        if (FAILED(hr))
            return hr;

        // Unregistering what was never registered (a registration that
        // failed before this step) leaves nothing to do.
        CUniqueBstr bstrRegisteredPath;
        if (::QueryPathOfRegTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid,
                                    bstrRegisteredPath.put()) == TYPE_E_LIBNOTREGISTERED)
            return S_OK;

        const CTypeLibFunctions functions = ResolveTypeLibFunctions(LoadedOleAut32(), bPerUser);
        hr = functions.m_pfnUnregister(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind);
        if (FAILED(hr))
            LOG_LINE(ERROR_LOG_LEVEL, L"UnregisterModuleTypeLib - type library not unregistered",
                     static_cast<unsigned long>(hr));
        return hr;
    });
}

HRESULT UnregisterModuleTypeLibPlatform(const wchar_t* pszModulePath, bool bPerUser, REGSAM samView) noexcept
{
    return ResultOf([&]() -> HRESULT {
        TLIBATTR attr{};
        const HRESULT hr = LoadModuleTypeLibAttributes(pszModulePath, attr);
        if (FAILED(hr))
            return hr;
        wchar_t szGuid[39] = {};
        ::StringFromGUID2(attr.guid, szGuid, 39);
        const std::wstring sLocaleKey = std::wstring(kClassesKey) + L"\\TypeLib\\" + szGuid + L"\\" +
                                        number_text::Digits(attr.wMajorVerNum, 16) + L"." +
                                        number_text::Digits(attr.wMinorVerNum, 16) + L"\\" +
                                        number_text::Digits(attr.lcid, 16);
        CUniqueRegKey hLocale;
        LSTATUS lStatus = ::RegOpenKeyExW(ClassesHive(bPerUser), sLocaleKey.c_str(), 0, KEY_READ | KEY_WRITE | samView,
                                          hLocale.put());
        if (lStatus == ERROR_SUCCESS)
            lStatus = ::RegDeleteTreeW(hLocale.get(), attr.syskind == SYS_WIN64 ? L"win64" : L"win32");
        if (lStatus != ERROR_SUCCESS && lStatus != ERROR_FILE_NOT_FOUND)
            return Win32Result(lStatus);
        return S_OK;
    });
}
