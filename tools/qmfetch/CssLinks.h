// The resources a stylesheet names: every url() and every @import, read by
// the tokenizing rules of CSS (comments, strings and escapes), so that a
// url( inside a comment or a string names nothing. Pure text, no platform
// call.
#pragma once

#include <string>
#include <vector>

namespace qmfetch
{
struct CCssLink
{
    // As written, escapes resolved and blanks around an unquoted one dropped.
    std::wstring sLink;
    // Named by @import: another stylesheet.
    bool bImport = false;
};

// In the order the text names them.
std::vector<CCssLink> FindCssLinks(const std::wstring& sCss);
} // namespace qmfetch
