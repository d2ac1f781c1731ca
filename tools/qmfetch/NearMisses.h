// For a product that is not listed, or a list that is missing: what comes
// close, as an author most likely meant it. A listed name that differs only
// in letter case or blanks, a list without the section or the key, a list in
// the Common Files folder of the other bitness, a "Common" value in the other
// registry view.
#pragma once

#include <string>
#include <vector>

#include "protocol/RequestVerdict.h"
#include "tools/qmfetch/ListDiagnosis.h"

namespace qmfetch
{
// One text a near miss, in the order of the steps; empty when nothing comes
// close.
std::vector<std::wstring> FindNearMisses(const std::wstring& sProduct, const CProductListTrace& list,
                                         const CListDiagnosis& listDiagnosis);

// How a listed name differs from the product segment when only letter case
// and blanks set them apart ("letter case", "blanks", "letter case and
// blanks"); empty otherwise.
std::wstring LookAlikeDifference(const std::wstring& sListed, const std::wstring& sProduct);
} // namespace qmfetch
