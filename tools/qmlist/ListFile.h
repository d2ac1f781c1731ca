// The product list on disk, found where the handler finds it, read and
// changed as its writers must: under the list's named mutex, the file
// replaced whole in its own encoding.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/qmlist/ListOptions.h"
#include "tools/qmlist/ListText.h"

namespace qmlist
{
// How a list file's text is stored.
enum class EListEncoding
{
    kAnsi,    // no byte-order mark: the process's ANSI code page, as the profile service reads it
    kUtf8Bom, // EF BB BF
    kUtf16Le, // FF FE
};

struct CListOutcome
{
    EExitCode code = EExitCode::kDone;
    // For standard error on failure, for standard output otherwise.
    std::wstring sMessage;
    // What show prints, in the file's order.
    std::vector<std::wstring> listed;
};

// The names as the handler reads them now.
CListOutcome ShowList();

// Adds or removes one name, waiting for the list's mutex at most dwWaitMs.
CListOutcome ChangeList(EListEdit edit, const std::wstring& sName, DWORD dwWaitMs);

// Whether sName is that of a temporary file a change makes beside the list
// (GetTempFileNameW's "qml", one to four hex digits, ".tmp", in any letter
// case). A change that owns the list's mutex removes those it finds: the
// ones of writers that ended before they were done.
bool IsTempFileName(const std::wstring& sName);

// A file's bytes as text, by its byte-order mark: kDone, kUnreadable when
// they are not text in that encoding (an ANSI file whose bytes would not come
// back the same from the code page counts as such), or kEncoding for one
// that qmlist does not write (UTF-16BE).
EExitCode DecodeList(const std::string& sBytes, std::wstring& sText, EListEncoding& encoding);
// The text in the encoding, mark included; false when the encoding cannot
// hold every character of it.
bool EncodeList(const std::wstring& sText, EListEncoding encoding, std::string& sBytes);
} // namespace qmlist
