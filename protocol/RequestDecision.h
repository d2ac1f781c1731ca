// The decision on one quillmarsh: request, made by one function for Start
// and for whoever explains a request: the trimmed URL, the request path, the
// content path, the ".." rule, admission, and the checks of the file before
// its bytes are read. Everything is read anew on every call.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string>

#include "common/WinResources.h"
#include "protocol/RequestVerdict.h"

// Told of the trimmed URL as soon as it is formed, before any check.
class IRequestProgress
{
public:
    virtual void TrimmedUrlFormed(const std::wstring& sTrimmedUrl) = 0;

protected:
    ~IRequestProgress() = default;
};

// Decides on szUrl as Start does, in Start's order. sEarlierContentPath is
// the content path that an earlier request on the same handler left (empty
// for a new one): the checks run on it when the Program Files folder cannot
// be found. pProgress may be null. With pContent, a file that passes every
// check is read whole into it (its size in the verdict); without, a buffer
// of its size is had and let go, and no byte is read.
CRequestVerdict DecideRequest(const wchar_t* szUrl, const std::wstring& sEarlierContentPath,
                              IRequestProgress* pProgress, CUniqueByteArray* pContent);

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
