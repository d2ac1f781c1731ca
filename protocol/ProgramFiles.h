// The Program Files folder the products lie in, as the decision on a request
// and admission both find it.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string>

// The products are 32-bit programs: a 64-bit handler serves from the
// Program Files folder of 32-bit programs, which a 32-bit one sees as its
// own (and which on 32-bit Windows is the only one).
#ifdef _WIN64
inline constexpr int kProgramFilesFolderId = CSIDL_PROGRAM_FILESX86;
#else
inline constexpr int kProgramFilesFolderId = CSIDL_PROGRAM_FILES;
#endif

// The Program Files folder of the products (kProgramFilesFolderId); absent
// when the shell does not give it.
std::optional<std::wstring> FindProgramFilesFolder();

// Stands in for the shell failing to find the Program Files folder, which
// cannot be made to happen under Wine: tests may point this at a lookup of
// their own. Same contract as SHGetSpecialFolderPathW.
using ProgramFilesLookup = BOOL(WINAPI*)(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate);
extern ProgramFilesLookup g_pfnProgramFilesLookup;
