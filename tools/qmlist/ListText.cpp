#include "tools/qmlist/ListText.h"

#include <string_view>

#include "common/AsciiText.h"
#include "protocol/ContentRules.h"

namespace qmlist
{
namespace
{
// What the profile service trims around names and values (it also counts
// the old end-of-file mark, 0x1A).
bool IsProfileBlank(wchar_t ch)
{
    return std::wstring_view(L" \t\r\n\v\f\x1a").find(ch) != std::wstring_view::npos;
}

// The first section "InstalledProducts" and, in it, the first key
// "dependencies": the only ones the service reads.
struct CListLayout
{
    bool bSection = false;
    // Where a new key goes: after the section's last line that is not blank.
    std::size_t nKeyInsert = 0;
    // That line has no line end (the text ends there).
    bool bKeyInsertNeedsLineEnd = false;
    bool bKey = false;
    // The key's line has no "=": the value is written after the name.
    bool bKeyWithoutEquals = false;
    // The value inside any enclosing quotes.
    std::size_t nValueBegin = 0;
    std::size_t nValueEnd = 0;
};

bool IsLineBreak(wchar_t ch)
{
    return ch == L'\r' || ch == L'\n';
}

// Where the line that starts at nLine ends: at its first CR or LF, as the
// profile service reads it (a CR that no LF follows ends a line too); npos
// when the text ends first.
std::size_t LineBreak(const std::wstring& sText, std::size_t nLine)
{
    return sText.find_first_of(L"\r\n", nLine);
}

// Past the line end at nBreak: CR LF is one, any other CR or LF one alone.
std::size_t AfterLineBreak(const std::wstring& sText, std::size_t nBreak)
{
    return nBreak + (sText.compare(nBreak, 2, L"\r\n") == 0 ? 2 : 1);
}

CListLayout FindList(const std::wstring& sText)
{
    CListLayout layout;
    bool bInSection = false;
    for (std::size_t nLine = 0; nLine < sText.size();)
    {
        const std::size_t nBreak = LineBreak(sText, nLine);
        const std::size_t nEnd = nBreak == std::wstring::npos ? sText.size() : nBreak;
        const std::size_t nNext = nBreak == std::wstring::npos ? sText.size() : AfterLineBreak(sText, nBreak);
        std::size_t nBegin = nLine;
        while (nBegin < nEnd && IsProfileBlank(sText[nBegin]))
            ++nBegin;
        std::size_t nTrimmedEnd = nEnd;
        while (nTrimmedEnd > nBegin && IsProfileBlank(sText[nTrimmedEnd - 1]))
            --nTrimmedEnd;
        nLine = nNext;
        if (nBegin == nEnd)
            continue;

        // A header runs to the line's last "]"; without one the line is a key.
        const std::size_t nClose = sText[nBegin] == L'[' ? sText.rfind(L']', nEnd - 1) : std::wstring::npos;
        if (nClose != std::wstring::npos && nClose > nBegin)
        {
            const std::wstring sName = sText.substr(nBegin + 1, nClose - nBegin - 1);
            bInSection = !layout.bSection && ascii_text::EqualsNoCase(sName, kListSection);
            if (bInSection)
            {
                layout.bSection = true;
                layout.nKeyInsert = nNext;
                layout.bKeyInsertNeedsLineEnd = nBreak == std::wstring::npos;
            }
            continue;
        }
        if (!bInSection)
            continue;
        layout.nKeyInsert = nNext;
        layout.bKeyInsertNeedsLineEnd = nBreak == std::wstring::npos;
        if (layout.bKey)
            continue;

        const std::size_t nEquals = sText.find(L'=', nBegin);
        const bool bEquals = nEquals < nTrimmedEnd;
        std::size_t nNameEnd = bEquals ? nEquals : nTrimmedEnd;
        while (nNameEnd > nBegin && IsProfileBlank(sText[nNameEnd - 1]))
            --nNameEnd;
        if (!ascii_text::EqualsNoCase(sText.substr(nBegin, nNameEnd - nBegin), kListKey))
            continue;
        layout.bKey = true;
        layout.bKeyWithoutEquals = !bEquals;
        if (!bEquals)
        {
            layout.nValueBegin = layout.nValueEnd = nTrimmedEnd;
            continue;
        }
        std::size_t nValueBegin = nEquals + 1;
        while (nValueBegin < nTrimmedEnd && IsProfileBlank(sText[nValueBegin]))
            ++nValueBegin;
        std::size_t nValueEnd = nTrimmedEnd;
        const wchar_t chFirst = nValueBegin < nValueEnd ? sText[nValueBegin] : L'\0';
        if (nValueEnd - nValueBegin >= 2 && (chFirst == L'"' || chFirst == L'\'') && sText[nValueEnd - 1] == chFirst)
        {
            ++nValueBegin;
            --nValueEnd;
        }
        layout.nValueBegin = nValueBegin;
        layout.nValueEnd = nValueEnd;
    }
    return layout;
}

std::wstring LineEnd(const std::wstring& sText)
{
    if (sText.find(L"\r\n") != std::wstring::npos)
        return L"\r\n";
    if (sText.find(L'\n') != std::wstring::npos)
        return L"\n";
    return sText.find(L'\r') != std::wstring::npos ? L"\r" : L"\r\n";
}

// The pieces between commas, empty ones included, so that joining them
// again gives the value back.
std::vector<std::wstring> Pieces(const std::wstring& sValue)
{
    std::vector<std::wstring> pieces;
    for (std::size_t nStart = 0;;)
    {
        const std::size_t nComma = sValue.find(L',', nStart);
        pieces.push_back(sValue.substr(nStart, nComma - nStart));
        if (nComma == std::wstring::npos)
            return pieces;
        nStart = nComma + 1;
    }
}
} // namespace

const wchar_t* NameProblem(const std::wstring& sName)
{
    if (!content_rules::CanNameProduct(sName))
        return L"the handler never serves it: it names no one folder under Program Files (empty, dots and blanks "
               L"only, or holding \\ / : a control character or one of * ? \" < > |)";
    if (sName.find(L',') != std::wstring::npos)
        return L"a comma separates the names of the list: a name with one cannot be listed";
    if (sName.front() == L' ' || sName.back() == L' ')
        return L"a blank at either end: the list's value is read with its ends trimmed, so the name could read "
               L"back without it";
    return nullptr;
}

std::wstring ListValue(const std::wstring& sText)
{
    const CListLayout layout = FindList(sText);
    return layout.bKey ? sText.substr(layout.nValueBegin, layout.nValueEnd - layout.nValueBegin) : std::wstring();
}

const wchar_t* EntryProblem(const std::wstring& sName)
{
    if (sName.empty())
        return L"an empty name is no entry of the list";
    if (sName.find(L',') != std::wstring::npos)
        return L"a comma separates the entries of the list: no entry holds one";
    if (sName.find_first_of(L"\r\n") != std::wstring::npos)
        return L"a line end ends the list's line: no entry holds one";
    return nullptr;
}

std::optional<std::wstring> EditList(const std::wstring& sText, EListEdit edit, const std::wstring& sName)
{
    const CListLayout layout = FindList(sText);
    const std::wstring sLineEnd = LineEnd(sText);
    std::wstring sEdited = sText;
    if (!layout.bKey)
    {
        if (edit == EListEdit::kRemove)
            return std::nullopt;
        const std::wstring sKeyLine = std::wstring(kListKey) + L"=" + sName + sLineEnd;
        if (layout.bSection)
        {
            sEdited.insert(layout.nKeyInsert, (layout.bKeyInsertNeedsLineEnd ? sLineEnd : L"") + sKeyLine);
            return sEdited;
        }
        if (!sEdited.empty() && !IsLineBreak(sEdited.back()))
            sEdited += sLineEnd;
        sEdited += L"[" + std::wstring(kListSection) + L"]" + sLineEnd + sKeyLine;
        return sEdited;
    }

    const std::wstring sValue = sText.substr(layout.nValueBegin, layout.nValueEnd - layout.nValueBegin);
    std::vector<std::wstring> pieces = Pieces(sValue);
    std::wstring sNewValue;
    if (edit == EListEdit::kAdd)
    {
        for (const std::wstring& sPiece : pieces)
        {
            if (sPiece == sName)
                return std::nullopt;
        }
        sNewValue = sValue.empty() || sValue.back() == L',' ? sValue + sName : sValue + L"," + sName;
    }
    else
    {
        bool bFirst = true;
        bool bRemoved = false;
        for (const std::wstring& sPiece : pieces)
        {
            if (sPiece == sName)
            {
                bRemoved = true;
                continue;
            }
            if (!bFirst)
                sNewValue += L',';
            sNewValue += sPiece;
            bFirst = false;
        }
        if (!bRemoved)
            return std::nullopt;
        // A blank that a dropped name kept inside the value would now be
        // trimmed off its neighbour: an empty piece keeps it inside.
        if (!sNewValue.empty() && IsProfileBlank(sNewValue.back()))
            sNewValue += L',';
        if (!sNewValue.empty() && IsProfileBlank(sNewValue.front()))
            sNewValue.insert(0, 1, L',');
    }
    sEdited.replace(layout.nValueBegin, layout.nValueEnd - layout.nValueBegin,
                    layout.bKeyWithoutEquals ? L"=" + sNewValue : sNewValue);
    return sEdited;
}
} // namespace qmlist
