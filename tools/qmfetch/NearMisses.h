// What comes close to a request, as an author most likely meant it, beside
// the handler's verdict, which it never changes. For a product that is not
// listed, or a list that is missing: a listed name that differs only in
// letter case or blanks, a list without the section or the key, a list in
// the Common Files folder of the other bitness, a "Common" value in the
// other registry view, a product segment with percent escapes. For a file
// that is not found: the product folder in the Program Files of 64-bit
// programs, a file named by the URL's escapes decoded. For a folder: the
// pages it holds. For a served file: an extension whose lower-case form
// has another content type.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/RequestVerdict.h"
#include "tools/qmfetch/ListDiagnosis.h"

namespace qmfetch
{
// One text a near miss, in the order of the steps; empty when nothing comes
// close. pListDiagnosis: of the list admission read, when it read one.
std::vector<std::wstring> FindNearMisses(const CRequestUrl& url, const CRequestVerdict& verdict,
                                         const CListDiagnosis* pListDiagnosis);

// How a listed name differs from the product segment when only letter case
// and blanks set them apart ("letter case", "blanks", "letter case and
// blanks"); empty otherwise.
std::wstring LookAlikeDifference(const std::wstring& sListed, const std::wstring& sProduct);

// The text with each run of percent escapes read as UTF-8, as a link's
// author most likely meant it; a run that is no UTF-8, or holds a NUL, is
// kept as it is. For hints only: the handler decodes nothing.
std::wstring WithEscapesDecoded(const std::wstring& sText);

// The Program Files folder of 64-bit programs when it is another folder
// than sProgramFiles, the one the handler serves from; absent on 32-bit
// Windows.
std::optional<std::wstring> OtherProgramFilesFolder(const std::wstring& sProgramFiles);
} // namespace qmfetch
