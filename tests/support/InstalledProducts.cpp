#include "tests/support/InstalledProducts.h"

#include <windows.h>

#include "common/WinResources.h"
#include "tests/support/Bitness.h"

CInstalledProducts::CInstalledProducts(const std::wstring& sCommonName)
    : m_folder(testpaths::CommonFilesFolder() + L"\\" + testpaths::UniqueName(L"QmCommon")),
      m_environment(testpaths::kCommonFilesVariable, m_folder.Path()),
      m_sIniPath(m_folder.Path() + L"\\" + sCommonName + L"\\InstalledProducts.ini")
{
}

void CInstalledProducts::WriteIni(const std::string& sContent) const
{
    testpaths::WriteFileBytes(m_sIniPath, sContent);
    // The profile service keeps a parsed copy of a file while its write time
    // is unchanged, and the file system keeps write times to a few
    // milliseconds: give each rewrite a later time of its own, as a rewrite
    // by an installer some time later would have.
    static LONGLONG llLastTime = 0;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    LONGLONG llTime = (static_cast<LONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr LONGLONG kTenMilliseconds = 10LL * 1000 * 10;  // in FILETIME's 100 ns units
    if (llTime <= llLastTime + kTenMilliseconds)
        llTime = llLastTime + kTenMilliseconds;
    llLastTime = llTime;
    FILETIME written = {static_cast<DWORD>(llTime), static_cast<DWORD>(llTime >> 32)};
    const CUniqueFileHandle file(::CreateFileW(m_sIniPath.c_str(), FILE_WRITE_ATTRIBUTES,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file)
        ::SetFileTime(file.get(), nullptr, nullptr, &written);
}

void CInstalledProducts::List(const std::string& sList) const
{
    WriteIni("[InstalledProducts]\r\ndependencies=" + sList + "\r\n");
}

void CInstalledProducts::RemoveIni() const
{
    ::DeleteFileW(m_sIniPath.c_str());
}
