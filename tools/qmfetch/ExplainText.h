// What --explain and --products print for a reader: one step a line, each
// with the value it read, top to bottom up to where the decision stopped;
// and the reason ids with what each means.
#pragma once

#include <optional>
#include <string>

#include "protocol/RequestVerdict.h"
#include "tools/qmfetch/Explanation.h"
#include "tools/qmfetch/ProductsReport.h"

namespace qmfetch
{
// The fixed id of a reason, as scripts and support tools see it:
// "served", "not-listed" and so on.
const wchar_t* ReasonId(ERequestReason reason) noexcept;

// What the reason means, in a few words.
const wchar_t* ReasonMeaning(ERequestReason reason) noexcept;

// How the wait for the list's mutex ended: in words, and as the id that
// --json gives ("held", "timed-out", "abandoned", "failed").
const wchar_t* LockText(EFileLock lock) noexcept;
const wchar_t* LockId(EFileLock lock) noexcept;

// One line per reason: its id, its result code and its meaning.
std::wstring ReasonTable();

// The explanation, one labelled line per value, ending in a line break: the
// handler URL, the decision's steps, the reachability, why a list gave no
// names, the verdict, the near misses, and the result a fetch gets.
std::wstring ExplainText(const CExplanation& explanation);

std::wstring ProductsText(const CProductsReport& report);
} // namespace qmfetch
