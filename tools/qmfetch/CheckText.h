// What --check prints: one line a resource, its verdict first, so that a
// column shows what is not served; and a closing count of each verdict.
#pragma once

#include <string>
#include <vector>

#include "tools/qmfetch/PageCheck.h"

namespace qmfetch
{
// "served", "refused", "not reached", "failed", "bad link", "not checked".
const wchar_t* CheckStateText(ECheckState state) noexcept;

// The verdict, the URL (as written, for a link that names no other
// resource or cannot be resolved) and what the verdict rests on: the
// content type of one served; the reason id, the result code and the near
// misses of one refused; why one was not reached, failed or not checked.
std::wstring CheckLine(const CCheckedResource& resource);

// Every line, then "checked: 3 served, 1 refused, 2 not checked".
std::wstring CheckText(const std::vector<CCheckedResource>& resources);
} // namespace qmfetch
