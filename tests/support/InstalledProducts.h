// A private Common Files folder for one test: the variable the handler reads
// (testpaths::kCommonFilesVariable) points at a fresh folder under the real
// one, and InstalledProducts.ini is written in its shared folder, where the
// handler looks for it.
#pragma once

#include <string>

#include "tests/support/TestPaths.h"

class CInstalledProducts
{
public:
    // sCommonName: the shared folder's name the handler will use (the
    // registry value "Common", or its default when no value is set).
    explicit CInstalledProducts(const std::wstring& sCommonName = L"Tavrin Suite");

    // Writes the whole INI file.
    void WriteIni(const std::string& sContent) const;
    // Writes a file whose "dependencies" list is sList.
    void List(const std::string& sList) const;
    void RemoveIni() const;

    const std::wstring& IniPath() const { return m_sIniPath; }
    const std::wstring& CommonFolder() const { return m_folder.Path(); }

private:
    testpaths::CScopedFolder m_folder;
    testpaths::CScopedEnvironment m_environment;
    std::wstring m_sIniPath;
};
