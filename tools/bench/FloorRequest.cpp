#include "tools/bench/FloorRequest.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstdio>
#include <new>
#include <share.h>

#include "common/WinResources.h"
#include "config/Registry.h"
#include "protocol/RequestDecision.h"

namespace bench
{
namespace
{
// The shared folder's name: the registry value, or the default.
std::wstring CommonName()
{
    std::wstring sName = L"Tavrin Suite";
    CUniqueRegKey hKey;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavrin Toolbar", 0, KEY_READ | kProductRegistryView, hKey.put()) != ERROR_SUCCESS)
        return sName;
    BYTE data[2048] = {};
    DWORD cbData = sizeof data;
    DWORD dwType = 0;
    if (::RegQueryValueExW(hKey.get(), L"Common", nullptr, &dwType, data, &cbData) == ERROR_SUCCESS &&
        (dwType == REG_SZ || dwType == REG_EXPAND_SZ) && cbData % 2 == 0)
        sName.assign(reinterpret_cast<const wchar_t*>(data));
    return sName;
}

// True when sItem is one of the comma-separated pieces of sList.
bool ListHolds(const std::wstring& sList, const std::wstring& sItem)
{
    std::size_t nStart = 0;
    for (;;)
    {
        const std::size_t nComma = sList.find(L',', nStart);
        const std::size_t nEnd = nComma == std::wstring::npos ? sList.size() : nComma;
        if (!sItem.empty() && sList.compare(nStart, nEnd - nStart, sItem) == 0)
            return true;
        if (nComma == std::wstring::npos)
            return false;
        nStart = nComma + 1;
    }
}

// Existence test, the named mutex held open, existence test, profile read.
bool IsListed(const std::wstring& sIniPath, const std::wstring& sProduct)
{
    if (!::PathFileExistsW(sIniPath.c_str()))
        return false;
    std::wstring sMutexName = sIniPath + L"_Tavrin_MUTEX";
    for (wchar_t& ch : sMutexName)
    {
        if (!((ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z') || (ch >= L'0' && ch <= L'9')))
            ch = L'_';
    }
    // The session's name and the global one, both held for the read.
    const std::wstring sGlobalName = L"Global\\" + sMutexName;
    CUniqueHandle hMutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, sMutexName.c_str()));
    if (!hMutex)
        hMutex.reset(::CreateMutexW(nullptr, FALSE, sMutexName.c_str()));
    CUniqueHandle hGlobal(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, sGlobalName.c_str()));
    if (!hGlobal)
        hGlobal.reset(::CreateMutexW(nullptr, FALSE, sGlobalName.c_str()));
    const HANDLE handles[] = {hMutex.get(), hGlobal.get()};
    // The list is read only while its mutexes are held, as a writer holds them.
    if (!hMutex || !hGlobal || ::WaitForMultipleObjects(2, handles, TRUE, 100) >= WAIT_OBJECT_0 + 2)
        return false;
    wchar_t szValue[2048] = {};
    const bool bExists = ::PathFileExistsW(sIniPath.c_str()) != FALSE;
    if (bExists)
        ::GetPrivateProfileStringW(L"InstalledProducts", L"dependencies", L"", szValue, 2048, sIniPath.c_str());
    ::ReleaseMutex(hMutex.get());
    ::ReleaseMutex(hGlobal.get());
    return bExists && ListHolds(szValue, sProduct);
}
void Mark(CFloorSteps* pSteps, int nIndex) noexcept
{
    if (pSteps != nullptr)
    {
        LARGE_INTEGER liNow = {};
        ::QueryPerformanceCounter(&liNow);
        pSteps->m_llTicks[nIndex] = liNow.QuadPart;
    }
}
} // namespace

const char* CFloorSteps::Name(int nStep)
{
    static const char* const kNames[kStepCount] = {
        "shell folder (SHGetSpecialFolderPathW)",
        "registry (open, query, close)",
        "environment (the Common Files variable)",
        "INI (2 existence tests, 2 mutexes, profile string)",
        "product folder (open, final path: its own name)",
        "file (open, seek, tell, new buffer, read, close)",
    };
    return nStep >= 0 && nStep < kStepCount ? kNames[nStep] : "";
}

long long FloorRequest(const std::wstring& sRequestPath, std::vector<unsigned char>* pCopy, CFloorSteps* pSteps)
{
    try
    {
        Mark(pSteps, 0);
        wchar_t szProgramFiles[MAX_PATH] = {};
        if (!::SHGetSpecialFolderPathW(nullptr, szProgramFiles, kProgramFilesFolderId, FALSE))
            return -1;
        const std::wstring sContentPath = std::wstring(szProgramFiles) + L"//" + sRequestPath;
        Mark(pSteps, 1);

        const std::wstring sCommonName = CommonName();
        Mark(pSteps, 2);
        wchar_t szCommonFiles[MAX_PATH] = {};
        const DWORD dwLength = ::GetEnvironmentVariableW(kCommonFilesVariable, szCommonFiles, MAX_PATH);
        if (dwLength == 0 || dwLength >= MAX_PATH)
            return -1;
        std::wstring sIniPath = szCommonFiles;
        if (sIniPath.back() != L'\\')
            sIniPath += L'\\';
        sIniPath += sCommonName + L"\\InstalledProducts.ini";
        Mark(pSteps, 3);
        const std::wstring sProduct = sRequestPath.substr(0, sRequestPath.find(L'/'));
        if (!IsListed(sIniPath, sProduct))
            return -1;
        Mark(pSteps, 4);

        // A name that could be a short one is asked of the file system.
        const CUniqueFileHandle folder(::CreateFileW((std::wstring(szProgramFiles) + L"\\" + sProduct).c_str(), 0,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        wchar_t szFinal[MAX_PATH] = {};
        if (!folder || ::GetFinalPathNameByHandleW(folder.get(), szFinal, MAX_PATH, FILE_NAME_NORMALIZED) == 0)
            return -1;
        Mark(pSteps, 5);

        CUniqueFileStream stream(::_wfsopen(sContentPath.c_str(), L"rb", _SH_DENYNO));
        if (!stream)
            return -1;
        std::fseek(stream.get(), 0, SEEK_END);
        const long nSize = std::ftell(stream.get());
        std::fseek(stream.get(), 0, SEEK_SET);
        if (nSize < 0)
            return -1;
        CUniqueByteArray buffer(new (std::nothrow) unsigned char[nSize == 0 ? 1 : nSize]);
        if (!buffer)
            return -1;
        const std::size_t cbRead = std::fread(buffer.get(), 1, static_cast<std::size_t>(nSize), stream.get());
        if (pCopy != nullptr)
            pCopy->insert(pCopy->end(), buffer.get(), buffer.get() + cbRead);
        buffer.reset();
        stream.reset();
        Mark(pSteps, 6);
        return static_cast<long long>(cbRead);
    }
    catch (...)
    {
        return -1;
    }
}
} // namespace bench
