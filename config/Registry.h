// CRegistry: reads string values of one product key, a folder below
// "SOFTWARE\" under a root key, in the registry view of the loading process.
// Every read opens the key afresh, reads one value and closes the key; every
// failure yields the caller's default and leaves diagnostics.
#pragma once

#include <windows.h>

#include <string>

#include "common/WinResources.h"

class CRegistry
{
public:
    CRegistry(const std::wstring& sFolder, HKEY hRootKey);
    virtual ~CRegistry() = default;

    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // The key opened with read rights, or an empty owner when the object is
    // inert or the key cannot be opened.
    CUniqueRegKey OpenRegistryKey();

    // The text of a REG_SZ or REG_EXPAND_SZ value (not expanded) of at most
    // 1023 characters, up to its first NUL; a copy of sDefault otherwise.
    std::wstring getValue(const std::wstring& sValueName, const std::wstring& sDefault);

    // The name of the shared folder under Common Files: value "Common" of
    // HKLM\SOFTWARE\Tavrin Toolbar, or "Tavrin Suite".
    static std::wstring GetCommonName();

private:
    // Builds the key path; an empty folder leaves the object inert.
    void Init(const std::wstring& sFolder);

    std::wstring m_sKeyPath;
    HKEY m_hRootKey;
    std::wstring m_sFolder;
    bool m_bInit;
};

// Puts sCommonName under the folder that COMMONPROGRAMFILES names, ending in
// a backslash. Answers 0, or the platform's error code with sPath untouched
// (ERROR_ENVVAR_NOT_FOUND also for a value that is empty, too long or not an
// absolute path).
DWORD GetCommonFilesPath(std::wstring& sPath, const std::wstring& sCommonName);
