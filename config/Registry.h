// CRegistry: reads string values of one product key, a folder below
// "SOFTWARE\" under a root key, in the registry view of 32-bit programs.
// Every read opens the key afresh, reads one value and closes the key; every
// failure yields the caller's default and leaves diagnostics.
#pragma once

#include <windows.h>

#include <string>

#include "common/WinResources.h"

// The registry value that names the shared folder: value "Common" of
// HKLM\SOFTWARE\Tavrin Toolbar; the default name when it is not usable.
inline constexpr wchar_t kToolbarFolder[] = L"Tavrin Toolbar";
inline constexpr wchar_t kCommonValueName[] = L"Common";
inline constexpr wchar_t kDefaultCommonName[] = L"Tavrin Suite";

// The products are 32-bit programs: a 64-bit handler reads what a 32-bit one
// reads on the same machine, the registry's 32-bit view and the Common Files
// folder of 32-bit programs. A 32-bit process sees those already (and on
// 32-bit Windows there are no others), so it asks for nothing more.
#ifdef _WIN64
inline constexpr REGSAM kProductRegistryView = KEY_WOW64_32KEY;
inline constexpr wchar_t kCommonFilesVariable[] = L"CommonProgramFiles(x86)";
#else
inline constexpr REGSAM kProductRegistryView = 0;
inline constexpr wchar_t kCommonFilesVariable[] = L"COMMONPROGRAMFILES";
#endif

class CRegistry
{
public:
    // samView: the registry view read; the products' own unless a caller
    // looks at the other one (qmfetch's near misses).
    CRegistry(const std::wstring& sFolder, HKEY hRootKey, REGSAM samView = kProductRegistryView);

    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // The key opened with read rights, or an empty owner when the object is
    // inert or the key cannot be opened.
    CUniqueRegKey OpenRegistryKey();

    // The text of a REG_SZ or REG_EXPAND_SZ value (not expanded) of at most
    // 1023 characters, up to its first NUL; a copy of sDefault otherwise.
    // Only the registry tests call it, by the name its contract gives it;
    // admission reads through ReadCommonName, which also tells whether the
    // value was used.
    std::wstring getValue(const std::wstring& sValueName, const std::wstring& sDefault);

    // The same text into sValue; false, with sValue untouched, when the
    // value cannot be read as such a text.
    bool ReadValue(const std::wstring& sValueName, std::wstring& sValue);

    // The name of the shared folder under Common Files: value "Common" of
    // HKLM\SOFTWARE\Tavrin Toolbar, or "Tavrin Suite". Only the tests call
    // it, by the name its contract gives it; admission and qmfetch read
    // ReadCommonName.
    static std::wstring GetCommonName();

    // The same name, and whether it came from the registry value.
    struct CCommonName
    {
        std::wstring sName;
        bool bFromRegistry = false;
    };
    static CCommonName ReadCommonName();

private:
    // Builds the key path; an empty folder leaves the object inert.
    void Init(const std::wstring& sFolder);

    std::wstring m_sKeyPath;
    HKEY m_hRootKey;
    REGSAM m_samView;
    bool m_bInit;
};

// Puts sCommonName under the folder that kCommonFilesVariable names, ending in
// a backslash; pCommonFiles, when given, gets that folder as it stands.
// Answers 0, or the platform's error code with both outputs untouched
// (ERROR_ENVVAR_NOT_FOUND also for a value that is empty, too long or not an
// absolute path).
DWORD GetCommonFilesPath(std::wstring& sPath, const std::wstring& sCommonName, std::wstring* pCommonFiles = nullptr);

// The same under the folder that pszVariable names (qmfetch looks for a list
// in the other bitness's Common Files this way).
DWORD GetSharedFolderPath(const wchar_t* pszVariable, std::wstring& sPath, const std::wstring& sCommonName,
                          std::wstring* pCommonFiles = nullptr);
