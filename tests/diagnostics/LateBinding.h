// Helpers for the late-binding checks: where the test libraries lie, and
// which DLLs a loaded module imports at start-up.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "tests/support/TestPaths.h"

namespace latebinding
{
// The folder of this test program.
inline std::wstring ProgramFolder()
{
    wchar_t szExe[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, szExe, MAX_PATH);
    std::wstring sPath = szExe;
    return sPath.substr(0, sPath.find_last_of(L'\\'));
}

// A fresh folder name under the system's temporary folder.
inline std::wstring PrivateTemp()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring sBase(buffer, length <= MAX_PATH ? length : 0);
    if (!sBase.empty() && sBase.back() != L'\\')
        sBase += L'\\';
    return sBase + testpaths::UniqueName(L"qm_late_");
}

inline std::wstring Lower(std::wstring sText)
{
    std::transform(sText.begin(), sText.end(), sText.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return sText;
}

// The DLL names of a mapped module's import directory, in lower case. Delay
// imports are not in it: they have a table of their own.
inline std::vector<std::wstring> StartUpImports(HMODULE hModule)
{
    const BYTE* pBase = reinterpret_cast<const BYTE*>(hModule);
    const IMAGE_DOS_HEADER* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const IMAGE_NT_HEADERS* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::wstring> names;
    if (directory.VirtualAddress == 0)
        return names;
    for (const IMAGE_IMPORT_DESCRIPTOR* pImport =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(pBase + directory.VirtualAddress);
         pImport->Name != 0; ++pImport)
    {
        const char* pName = reinterpret_cast<const char*>(pBase + pImport->Name);
        names.push_back(Lower(std::wstring(pName, pName + std::char_traits<char>::length(pName))));
    }
    return names;
}

inline bool Log4cplusLoaded()
{
    return ::GetModuleHandleW(L"log4cplusU.dll") != nullptr;
}
} // namespace latebinding
