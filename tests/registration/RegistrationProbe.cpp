#include "RegistrationProbe.h"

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
    for (EClasses eClasses : {EClasses::Machine, EClasses::User})
    {
        for (const std::wstring& sKey : aKeys)
            DeleteTree(ClassesHive(eClasses), ClassesPath(eClasses, sKey));
    }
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
