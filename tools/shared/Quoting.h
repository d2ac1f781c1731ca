// Names as the tools print them: quoted, so that blanks at either end show.
#pragma once

#include <string>
#include <vector>

namespace tools
{
inline std::wstring Quoted(const std::wstring& sText)
{
    return L"\"" + sText + L"\"";
}

// "(none)", or each name quoted (by Quoted, or by a tool's own quoting),
// separated by commas.
inline std::wstring QuotedList(const std::vector<std::wstring>& names,
                               std::wstring (*quote)(const std::wstring&) = &Quoted)
{
    if (names.empty())
        return L"(none)";
    std::wstring sText;
    for (const std::wstring& sName : names)
        sText += (sText.empty() ? L"" : L", ") + quote(sName);
    return sText;
}
} // namespace tools
