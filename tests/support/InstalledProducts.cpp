#include "tests/support/InstalledProducts.h"

#include <windows.h>

CInstalledProducts::CInstalledProducts(const std::wstring& sCommonName)
    : m_folder(testpaths::CommonFilesFolder() + L"\\" + testpaths::UniqueName(L"QmCommon")),
      m_environment(L"COMMONPROGRAMFILES", m_folder.Path()),
      m_sIniPath(m_folder.Path() + L"\\" + sCommonName + L"\\InstalledProducts.ini")
{
}

void CInstalledProducts::WriteIni(const std::string& sContent) const
{
    testpaths::WriteFileBytes(m_sIniPath, sContent);
}

void CInstalledProducts::List(const std::string& sList) const
{
    WriteIni("[InstalledProducts]\r\ndependencies=" + sList + "\r\n");
}

void CInstalledProducts::RemoveIni() const
{
    ::DeleteFileW(m_sIniPath.c_str());
}
