#include "RegistrationProbe.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/support/TestPaths.h"

namespace regprobe
{
const wchar_t kAppId[] = L"{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}";
const wchar_t kClsid[] = L"{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}";
const wchar_t kLibId[] = L"{E2817B3C-6A05-4C9D-8F14-93D5A0C7B26E}";
const wchar_t kInterfaceId[] = L"{0C6F5A28-D94E-4B73-A1C2-5E8B37F90D41}";

std::wstring ClassesPath(EClasses, const std::wstring& sSubkey)
{
    return sSubkey.empty() ? std::wstring(L"Software\\Classes") : L"Software\\Classes\\" + sSubkey;
}

HKEY ClassesHive(EClasses eClasses)
{
    return eClasses == EClasses::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

bool KeyExists(HKEY hRoot, const std::wstring& sPath)
{
    CUniqueRegKey hKey;
    return ::RegOpenKeyExW(hRoot, sPath.c_str(), 0, KEY_READ, hKey.put()) == ERROR_SUCCESS;
}

std::optional<std::wstring> ReadString(HKEY hRoot, const std::wstring& sPath, const wchar_t* pszName)
{
    DWORD cbData = 0;
    if (::RegGetValueW(hRoot, sPath.c_str(), pszName, RRF_RT_REG_SZ, nullptr, nullptr, &cbData) != ERROR_SUCCESS)
        return std::nullopt;
    std::vector<wchar_t> buffer(cbData / sizeof(wchar_t) + 1);
    cbData = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (::RegGetValueW(hRoot, sPath.c_str(), pszName, RRF_RT_REG_SZ, nullptr, buffer.data(), &cbData) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer.data());
}

void WriteString(HKEY hRoot, const std::wstring& sPath, const wchar_t* pszName, const std::wstring& sData)
{
    const LSTATUS lStatus =
        ::RegSetKeyValueW(hRoot, sPath.c_str(), pszName, REG_SZ, sData.c_str(),
                          static_cast<DWORD>((sData.size() + 1) * sizeof(wchar_t)));
    if (lStatus != ERROR_SUCCESS)
        throw std::runtime_error("cannot write " + testpaths::Narrow(sPath));
}

void DeleteTree(HKEY hRoot, const std::wstring& sPath)
{
    // Deletes the key itself as well; a missing key is fine.
    ::RegDeleteTreeW(hRoot, sPath.c_str());
}

void RemoveAllRegistrations()
{
    const std::wstring aKeys[] = {
        std::wstring(L"AppID\\") + kAppId,
        L"AppID\\Quillmarsh.DLL",
        L"Quillmarsh.QuillmarshOLE.1",
        L"Quillmarsh.QuillmarshOLE",
        std::wstring(L"CLSID\\") + kClsid,
        L"PROTOCOLS\\Handler\\quillmarsh",
        std::wstring(L"TypeLib\\") + kLibId,
        std::wstring(L"Interface\\") + kInterfaceId,
        std::wstring(L"CLSID\\") + kInterfaceId,
    };
    for (const std::wstring& sKey : aKeys)
        DeleteTree(HKEY_CURRENT_USER, ClassesPath(EClasses::User, sKey));
    // Wine's 32-bit type library call also writes the 64-bit view.
    for (REGSAM samView : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
    {
        CUniqueRegKey hClasses;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassesPath(EClasses::Machine, L"").c_str(), 0,
                            KEY_READ | KEY_WRITE | DELETE | samView, hClasses.put()) != ERROR_SUCCESS)
            continue;
        for (const std::wstring& sKey : aKeys)
            ::RegDeleteTreeW(hClasses.get(), sKey.c_str());
    }
}

namespace
{
std::wstring ValueText(DWORD dwType, const std::vector<BYTE>& data, DWORD cbData)
{
    if (dwType == REG_SZ || dwType == REG_EXPAND_SZ)
    {
        const auto* pszText = reinterpret_cast<const wchar_t*>(data.data());
        const std::size_t cchMax = cbData / sizeof(wchar_t);
        return std::wstring(pszText, std::find(pszText, pszText + cchMax, L'\0'));
    }
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring sText = L"type " + std::to_wstring(dwType) + L":";
    for (DWORD i = 0; i < cbData; ++i)
    {
        sText += kHex[data[i] >> 4];
        sText += kHex[data[i] & 0xF];
    }
    return sText;
}

void AddTreeLines(HKEY hKey, REGSAM samView, const std::wstring& sLinePrefix, const std::wstring& sPath,
                  std::set<std::wstring>& lines)
{
    lines.insert(sLinePrefix + sPath + L"\\");
    DWORD cSubKeys = 0;
    DWORD cchMaxSubKey = 0;
    DWORD cValues = 0;
    DWORD cchMaxValueName = 0;
    DWORD cbMaxData = 0;
    if (::RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &cSubKeys, &cchMaxSubKey, nullptr, &cValues,
                           &cchMaxValueName, &cbMaxData, nullptr, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot read " + testpaths::Narrow(sPath));
    std::vector<wchar_t> name(std::max(cchMaxSubKey, cchMaxValueName) + 1);
    std::vector<BYTE> data(cbMaxData + sizeof(wchar_t));
    for (DWORD i = 0; i < cValues; ++i)
    {
        DWORD cchName = static_cast<DWORD>(name.size());
        DWORD cbData = static_cast<DWORD>(data.size());
        DWORD dwType = REG_NONE;
        if (::RegEnumValueW(hKey, i, name.data(), &cchName, nullptr, &dwType, data.data(), &cbData) != ERROR_SUCCESS)
            throw std::runtime_error("cannot read a value of " + testpaths::Narrow(sPath));
        const std::wstring sName = cchName == 0 ? std::wstring(L"@") : std::wstring(name.data(), cchName);
        lines.insert(sLinePrefix + sPath + L" [" + sName + L"] = " + ValueText(dwType, data, cbData));
    }
    for (DWORD i = 0; i < cSubKeys; ++i)
    {
        DWORD cchName = static_cast<DWORD>(name.size());
        if (::RegEnumKeyExW(hKey, i, name.data(), &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot read a subkey of " + testpaths::Narrow(sPath));
        const std::wstring sSubkey(name.data(), cchName);
        CUniqueRegKey hSubkey;
        if (::RegOpenKeyExW(hKey, sSubkey.c_str(), 0, KEY_READ | samView, hSubkey.put()) != ERROR_SUCCESS)
            throw std::runtime_error("cannot open " + testpaths::Narrow(sPath + L"\\" + sSubkey));
        AddTreeLines(hSubkey.get(), samView, sLinePrefix, sPath + L"\\" + sSubkey, lines);
    }
}
} // namespace

namespace
{
const struct
{
    REGSAM samView;
    const wchar_t* pszPrefix;
} kViews[] = {{KEY_WOW64_32KEY, L"32 "}, {KEY_WOW64_64KEY, L"64 "}};

std::set<std::wstring> SubkeyNames(HKEY hKey)
{
    std::set<std::wstring> names;
    for (DWORD i = 0;; ++i)
    {
        wchar_t szName[256];
        DWORD cchName = 256;
        const LSTATUS lStatus = ::RegEnumKeyExW(hKey, i, szName, &cchName, nullptr, nullptr, nullptr, nullptr);
        if (lStatus == ERROR_NO_MORE_ITEMS)
            return names;
        if (lStatus != ERROR_SUCCESS)
            throw std::runtime_error("cannot list subkeys");
        names.emplace(szName, cchName);
    }
}
} // namespace

std::set<std::wstring> MachineClassesLines(const std::vector<std::wstring>& trees)
{
    std::set<std::wstring> lines;
    for (const auto& view : kViews)
    {
        for (const std::wstring& sTree : trees)
        {
            CUniqueRegKey hTree;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassesPath(EClasses::Machine, sTree).c_str(), 0,
                                KEY_READ | view.samView, hTree.put()) == ERROR_SUCCESS)
                AddTreeLines(hTree.get(), view.samView, view.pszPrefix, sTree, lines);
        }
    }
    return lines;
}

CMachineClassesWatch::CMachineClassesWatch(const std::vector<std::wstring>& trees)
{
    for (const auto& view : kViews)
    {
        for (const std::wstring& sTree : trees)
        {
            CTree tree;
            tree.m_sLinePrefix = view.pszPrefix + sTree + L"\\";
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassesPath(EClasses::Machine, sTree).c_str(), 0,
                                KEY_READ | view.samView, tree.m_hTree.put()) != ERROR_SUCCESS)
                throw std::runtime_error("cannot open " + testpaths::Narrow(sTree));
            tree.m_names = SubkeyNames(tree.m_hTree.get());
            for (const std::wstring& sName : tree.m_names)
            {
                CWatchedKey key;
                key.m_sLine = tree.m_sLinePrefix + sName;
                key.m_hChanged.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
                if (!key.m_hChanged ||
                    ::RegOpenKeyExW(tree.m_hTree.get(), sName.c_str(), 0, KEY_NOTIFY | view.samView,
                                    key.m_hKey.put()) != ERROR_SUCCESS ||
                    ::RegNotifyChangeKeyValue(key.m_hKey.get(), TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                              key.m_hChanged.get(), TRUE) != ERROR_SUCCESS)
                    throw std::runtime_error("cannot watch " + testpaths::Narrow(key.m_sLine));
                tree.m_keys.push_back(std::move(key));
            }
            m_trees.push_back(std::move(tree));
        }
    }
}

std::set<std::wstring> CMachineClassesWatch::Changes() const
{
    std::set<std::wstring> changes;
    for (const CTree& tree : m_trees)
    {
        const std::set<std::wstring> names = SubkeyNames(tree.m_hTree.get());
        std::vector<std::wstring> added;
        std::set_difference(names.begin(), names.end(), tree.m_names.begin(), tree.m_names.end(),
                            std::back_inserter(added));
        std::vector<std::wstring> removed;
        std::set_difference(tree.m_names.begin(), tree.m_names.end(), names.begin(), names.end(),
                            std::back_inserter(removed));
        for (const std::wstring& sName : added)
            changes.insert(L"+ " + tree.m_sLinePrefix + sName);
        for (const std::wstring& sName : removed)
            changes.insert(L"- " + tree.m_sLinePrefix + sName);
        for (const CWatchedKey& key : tree.m_keys)
        {
            if (::WaitForSingleObject(key.m_hChanged.get(), 0) == WAIT_OBJECT_0)
                changes.insert(L"* " + key.m_sLine);
        }
    }
    return changes;
}

std::wstring TempFolder()
{
    wchar_t szTemp[MAX_PATH] = {};
    const DWORD cch = ::GetTempPathW(MAX_PATH, szTemp);
    return std::wstring(szTemp, cch > 0 && cch < MAX_PATH ? cch - 1 : 0);
}

std::wstring BuiltDllPath()
{
    wchar_t szBuild[MAX_PATH] = {};
    const DWORD cch = ::GetEnvironmentVariableW(L"QM_BUILD_DIR", szBuild, MAX_PATH);
    std::wstring sBuild;
    if (cch > 0 && cch < MAX_PATH)
    {
        // A Unix path from CTest: Wine maps "/" to drive Z:.
        sBuild.assign(szBuild, cch);
        for (wchar_t& ch : sBuild)
        {
            if (ch == L'/')
                ch = L'\\';
        }
        if (sBuild[0] == L'\\')
            sBuild = L"Z:" + sBuild;
    }
    else
    {
        // Without it: this program lies in tests\registration of the build tree.
        wchar_t szExe[MAX_PATH] = {};
        const DWORD cchExe = ::GetModuleFileNameW(nullptr, szExe, MAX_PATH);
        if (cchExe == 0 || cchExe >= MAX_PATH)
            throw std::runtime_error("no path of the test program");
        sBuild = szExe;
        for (int i = 0; i < 3; ++i)
            sBuild.erase(sBuild.find_last_of(L'\\'));
    }
    return sBuild + L"\\server\\Quillmarsh.dll";
}

void CopyBuiltDll(const std::wstring& sPath)
{
    const std::size_t nSlash = sPath.find_last_of(L'\\');
    if (nSlash != std::wstring::npos)
        testpaths::CreateFolders(sPath.substr(0, nSlash));
    if (!::CopyFileW(BuiltDllPath().c_str(), sPath.c_str(), FALSE))
        throw std::runtime_error("cannot copy the DLL to " + testpaths::Narrow(sPath));
}

void ReplaceResource(const std::wstring& sPath, const wchar_t* pszType, WORD nId, const std::string& sBytes)
{
    HANDLE hUpdate = ::BeginUpdateResourceW(sPath.c_str(), FALSE);
    if (hUpdate == nullptr)
        throw std::runtime_error("BeginUpdateResource failed");
    const BOOL bUpdated =
        ::UpdateResourceW(hUpdate, pszType, MAKEINTRESOURCEW(nId), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                          const_cast<char*>(sBytes.data()), static_cast<DWORD>(sBytes.size()));
    // EndUpdateResource is the update handle's only release, and it writes
    // the file unless told to discard.
    if (!::EndUpdateResourceW(hUpdate, !bUpdated) || !bUpdated)
        throw std::runtime_error("UpdateResource failed");
}

CServerLibrary::CServerLibrary(const std::wstring& sPath) : m_hModule(::LoadLibraryW(sPath.c_str()))
{
    if (!m_hModule)
        throw std::runtime_error("cannot load " + testpaths::Narrow(sPath));
    m_pfnRegister = reinterpret_cast<decltype(m_pfnRegister)>(
        reinterpret_cast<void*>(::GetProcAddress(m_hModule.get(), "DllRegisterServer")));
    m_pfnUnregister = reinterpret_cast<decltype(m_pfnUnregister)>(
        reinterpret_cast<void*>(::GetProcAddress(m_hModule.get(), "DllUnregisterServer")));
    m_pfnInstall = reinterpret_cast<decltype(m_pfnInstall)>(
        reinterpret_cast<void*>(::GetProcAddress(m_hModule.get(), "DllInstall")));
    if (m_pfnRegister == nullptr || m_pfnUnregister == nullptr || m_pfnInstall == nullptr)
        throw std::runtime_error("a registration export is missing");
}

HRESULT CServerLibrary::Register() const
{
    return m_pfnRegister();
}

HRESULT CServerLibrary::Unregister() const
{
    return m_pfnUnregister();
}

HRESULT CServerLibrary::Install(BOOL bInstall, const wchar_t* pszCmdLine) const
{
    return m_pfnInstall(bInstall, pszCmdLine);
}

DWORD RunRegsvr32(const std::wstring& sArguments)
{
    wchar_t szSystem[MAX_PATH] = {};
    const UINT cch = ::GetSystemDirectoryW(szSystem, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        throw std::runtime_error("no system folder");
    const std::wstring sProgram = std::wstring(szSystem, cch) + L"\\regsvr32.exe";
    std::wstring sCommandLine = L"\"" + sProgram + L"\" " + sArguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(sProgram.c_str(), &sCommandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        throw std::runtime_error("cannot start regsvr32");
    CUniqueHandle hProcess(process.hProcess);
    CUniqueHandle hThread(process.hThread);
    if (::WaitForSingleObject(hProcess.get(), 60000) != WAIT_OBJECT_0)
        throw std::runtime_error("regsvr32 did not finish");
    DWORD dwExitCode = 0;
    ::GetExitCodeProcess(hProcess.get(), &dwExitCode);
    return dwExitCode;
}
} // namespace regprobe
