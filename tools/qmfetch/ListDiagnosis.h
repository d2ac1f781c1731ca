// Why the product list gave no names: the handler reads a list it cannot
// open, or finds no section or key in it, as a list that lists nothing, and a
// list whose mutex it cannot open or create as one that is missing. This
// tells those apart, reading the file and its mutex name anew.
#pragma once

#include <string>
#include <vector>

#include "protocol/RequestVerdict.h"

namespace qmfetch
{
// Where admission reads the names (protocol/ProductAdmission.cpp keeps its
// own copies).
inline constexpr wchar_t kListSection[] = L"InstalledProducts";
inline constexpr wchar_t kListKey[] = L"dependencies";

enum class EListRead
{
    kRead,         // read, and it lists names
    kListsNothing, // read, and it lists no name: sWhy says what it lacks
    kUnreadable,   // there, but the handler could not read it: sWhy says why
    kMissing,      // not there
    kNotRead,      // the mutex was not had: the lock says why
};

struct CListDiagnosis
{
    EListRead state = EListRead::kRead;
    std::wstring sWhy;
    // For a list without the section: the sections it has; without the
    // key: the keys of the section.
    bool bSectionMissing = false;
    bool bKeyMissing = false;
    std::vector<std::wstring> found;
};

CListDiagnosis DiagnoseList(const CListFileTrace& listFile);

// The list's mutex name, as the reader forms it.
std::wstring ListMutexName(const std::wstring& sListPath);

// "... (error 32: <the system's message>)".
std::wstring ErrorText(DWORD dwError);

// The ids that --json gives for each state.
const wchar_t* ListReadId(EListRead state) noexcept;
} // namespace qmfetch
