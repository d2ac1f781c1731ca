// Where the handler looks, as the tests expect it, stated apart from the
// handler's own constants: the products are 32-bit programs, so a 64-bit
// handler reads the places of 32-bit programs, which a 32-bit process sees
// as its own.
#pragma once

#include <windows.h>
#include <shlobj.h>

namespace testpaths
{
#ifdef _WIN64
inline constexpr int kProgramFilesFolderId = CSIDL_PROGRAM_FILESX86;
inline constexpr wchar_t kCommonFilesVariable[] = L"CommonProgramFiles(x86)";
inline constexpr REGSAM kProductRegistryView = KEY_WOW64_32KEY;
#else
inline constexpr int kProgramFilesFolderId = CSIDL_PROGRAM_FILES;
inline constexpr wchar_t kCommonFilesVariable[] = L"COMMONPROGRAMFILES";
inline constexpr REGSAM kProductRegistryView = 0;
#endif
} // namespace testpaths
