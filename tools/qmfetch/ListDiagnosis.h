// Why the product list gave no names. The handler tells a list that is
// missing, unreadable or not read from one it read; this says why: which
// object holds the mutex's name, whether the unreadable list is a folder or
// held open, and what a list that lists nothing lacks (its section or key).
#pragma once

#include <string>
#include <vector>

#include "protocol/ListNames.h"
#include "protocol/RequestVerdict.h"

namespace qmfetch
{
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

// "... (error 32: <the system's message>)".
std::wstring ErrorText(DWORD dwError);

// The ids that --json gives for each state.
const wchar_t* ListReadId(EListRead state) noexcept;
} // namespace qmfetch
