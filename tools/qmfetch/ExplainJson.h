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
// listExists, listed (an array), verdict ("served" or "refused"), reason,
// result ("0x800C0005"), resultName, and when served contentType and size.
// With a diagnosis also handlerUrl, reachable, reachability (the steps),
// listRead, nearMisses (an array of texts) and handlerResult; verdict may
// then be "unreachable", and result is what a fetch gets.
std::string ExplainJson(const std::optional<CRequestUrl>& url, const CRequestVerdict& verdict,
                        const CDiagnosis* pDiagnosis = nullptr);
} // namespace qmfetch
