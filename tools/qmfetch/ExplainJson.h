// What --explain --json prints: the verdict as one JSON object, for scripts
// and support tools. A step that the decision did not reach, or whose value
// is missing, gives null.
#pragma once

#include <optional>
#include <string>

#include "protocol/RequestVerdict.h"
#include "tools/qmfetch/Explanation.h"

namespace qmfetch
{
// The object as UTF-8 text, indented, ending in a line break. Fields: url,
// trimmedUrl, requestPath, programFiles, contentPath, product, commonName,
// commonNameSource ("registry" or "default"), commonFiles, listPath,
// listExists, listLock, listed (an array), handlerUrl, reachable,
// reachability (the steps), listRead, nearMisses (an array of texts),
// verdict ("served", "refused" or "unreachable"), reason, result (what a
// fetch gets, "0x800C0005"), resultName, handlerResult, and when served
// contentType and size.
std::string ExplainJson(const CExplanation& explanation);
} // namespace qmfetch
