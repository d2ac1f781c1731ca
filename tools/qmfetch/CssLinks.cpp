#include "tools/qmfetch/CssLinks.h"

#include <cstddef>

#include "common/AsciiText.h"

namespace qmfetch
{
namespace
{
constexpr wchar_t kReplacement = 0xFFFD;

bool IsNewline(wchar_t ch)
{
    return ch == L'\n' || ch == L'\r' || ch == L'\f';
}

bool IsBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || IsNewline(ch);
}

bool IsHexDigit(wchar_t ch)
{
    return (ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f') || (ch >= L'A' && ch <= L'F');
}

bool IsNameStart(wchar_t ch)
{
    return (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || ch == L'_' || ch >= 0x80;
}

bool IsNameChar(wchar_t ch)
{
    return IsNameStart(ch) || (ch >= L'0' && ch <= L'9') || ch == L'-';
}

// One pass over the text, token by token, as CSS reads it; only the tokens
// that can name a resource are kept.
class CCssScanner
{
public:
    explicit CCssScanner(const std::wstring& sCss) : m_sCss(sCss) {}

    std::vector<CCssLink> Scan()
    {
        while (m_nAt < m_sCss.size())
            ScanToken();
        return std::move(m_links);
    }

private:
    wchar_t At(std::size_t nAhead = 0) const
    {
        return m_nAt + nAhead < m_sCss.size() ? m_sCss[m_nAt + nAhead] : L'\0';
    }
    bool AtEnd(std::size_t nAhead = 0) const { return m_nAt + nAhead >= m_sCss.size(); }

    // A backslash here starts an escape: not one before a line end.
    bool IsEscape(std::size_t nAhead = 0) const
    {
        return At(nAhead) == L'\\' && !AtEnd(nAhead) && !IsNewline(At(nAhead + 1));
    }

    bool StartsName(std::size_t nAhead = 0) const
    {
        if (AtEnd(nAhead))
            return false;
        const wchar_t ch = At(nAhead);
        if (ch == L'-')
            return (!AtEnd(nAhead + 1) && (IsNameStart(At(nAhead + 1)) || At(nAhead + 1) == L'-')) ||
                   IsEscape(nAhead + 1);
        return IsNameStart(ch) || IsEscape(nAhead);
    }

    // After the backslash: up to six hex digits and one blank, or the
    // character itself.
    void ReadEscape(std::wstring& sOut)
    {
        if (AtEnd())
        {
            sOut += kReplacement;
            return;
        }
        if (!IsHexDigit(At()))
        {
            sOut += m_sCss[m_nAt++];
            return;
        }
        unsigned long ulCode = 0;
        for (int nDigits = 0; nDigits < 6 && !AtEnd() && IsHexDigit(At()); ++nDigits)
        {
            const wchar_t ch = m_sCss[m_nAt++];
            ulCode = ulCode * 16 + static_cast<unsigned long>(ch <= L'9' ? ch - L'0' : (ch | 0x20) - L'a' + 10);
        }
        if (At() == L'\r' && At(1) == L'\n')
            m_nAt += 2;
        else if (!AtEnd() && IsBlank(At()))
            ++m_nAt;
        if (ulCode == 0 || (ulCode >= 0xD800 && ulCode <= 0xDFFF) || ulCode > 0x10FFFF)
            sOut += kReplacement;
        else if (ulCode >= 0x10000)
        {
            sOut += static_cast<wchar_t>(0xD800 + ((ulCode - 0x10000) >> 10));
            sOut += static_cast<wchar_t>(0xDC00 + ((ulCode - 0x10000) & 0x3FF));
        }
        else
            sOut += static_cast<wchar_t>(ulCode);
    }

    std::wstring ReadName()
    {
        std::wstring sName;
        while (!AtEnd())
        {
            if (IsNameChar(At()))
                sName += m_sCss[m_nAt++];
            else if (IsEscape())
            {
                ++m_nAt;
                ReadEscape(sName);
            }
            else
                break;
        }
        return sName;
    }

    // After the opening quote. A line end inside ends it unfinished: no
    // string at all.
    bool ReadString(wchar_t chQuote, std::wstring& sOut)
    {
        while (!AtEnd())
        {
            const wchar_t ch = m_sCss[m_nAt];
            if (ch == chQuote)
            {
                ++m_nAt;
                return true;
            }
            if (IsNewline(ch))
                return false;
            ++m_nAt;
            if (ch != L'\\')
                sOut += ch;
            else if (At() == L'\r' && At(1) == L'\n')
                m_nAt += 2;
            else if (!AtEnd() && IsNewline(At()))
                ++m_nAt;
            else if (!AtEnd())
                ReadEscape(sOut);
        }
        return true;
    }

    void SkipBlanks()
    {
        while (!AtEnd() && IsBlank(At()))
            ++m_nAt;
    }

    // After "url(" and its blanks, not at a quote. A malformed one (a quote,
    // a parenthesis or a blank inside) is skipped to its ")" and names
    // nothing; one that the text's end cuts short is taken as it is.
    bool ReadUnquotedUrl(std::wstring& sOut)
    {
        while (true)
        {
            if (AtEnd())
                return true;
            const wchar_t ch = At();
            if (ch == L')')
            {
                ++m_nAt;
                return true;
            }
            if (IsBlank(ch))
            {
                SkipBlanks();
                if (AtEnd() || At() == L')')
                {
                    m_nAt += AtEnd() ? 0 : 1;
                    return true;
                }
                break;
            }
            if (ch == L'"' || ch == L'\'' || ch == L'(' || ch < 0x20 || ch == 0x7F)
                break;
            ++m_nAt;
            if (ch != L'\\')
                sOut += ch;
            else if (!AtEnd() && !IsNewline(At()))
                ReadEscape(sOut);
            else
                break;
        }
        SkipBadUrl();
        return false;
    }

    void SkipBadUrl()
    {
        while (!AtEnd() && At() != L')')
        {
            if (IsEscape())
            {
                ++m_nAt;
                std::wstring sIgnored;
                ReadEscape(sIgnored);
            }
            else
                ++m_nAt;
        }
        if (!AtEnd())
            ++m_nAt;
    }

    void AddLink(std::wstring sLink)
    {
        m_links.push_back({std::move(sLink), m_bImportPending});
        m_bImportPending = false;
    }

    void ScanUrl()
    {
        SkipBlanks();
        std::wstring sLink;
        if (At() == L'"' || At() == L'\'')
        {
            const wchar_t chQuote = m_sCss[m_nAt++];
            if (ReadString(chQuote, sLink))
                AddLink(std::move(sLink));
            m_bImportPending = false;
            return;
        }
        if (ReadUnquotedUrl(sLink))
            AddLink(std::move(sLink));
        m_bImportPending = false;
    }

    void ScanToken()
    {
        const wchar_t ch = At();
        if (ch == L'/' && At(1) == L'*')
        {
            const std::size_t nEnd = m_sCss.find(L"*/", m_nAt + 2);
            m_nAt = nEnd == std::wstring::npos ? m_sCss.size() : nEnd + 2;
            return;
        }
        if (IsBlank(ch))
        {
            SkipBlanks();
            return;
        }
        if (ch == L'"' || ch == L'\'')
        {
            ++m_nAt;
            std::wstring sText;
            const bool bWhole = ReadString(ch, sText);
            if (bWhole && m_bImportPending)
                AddLink(std::move(sText));
            m_bImportPending = false;
            return;
        }
        if (ch == L'@' && StartsName(1))
        {
            ++m_nAt;
            m_bImportPending = ascii_text::EqualsNoCase(ReadName(), L"import");
            return;
        }
        // A number's unit or a hash's name is no function name.
        if ((ch >= L'0' && ch <= L'9') || ch == L'#')
        {
            ++m_nAt;
            while (!AtEnd() && (IsNameChar(At()) || At() == L'.' || IsEscape()))
            {
                if (IsEscape())
                    ++m_nAt;
                ++m_nAt;
            }
            m_bImportPending = false;
            return;
        }
        if (StartsName())
        {
            const std::wstring sName = ReadName();
            if (At() == L'(' && ascii_text::EqualsNoCase(sName, L"url"))
            {
                ++m_nAt;
                ScanUrl();
                return;
            }
            m_bImportPending = false;
            return;
        }
        ++m_nAt;
        m_bImportPending = false;
    }

    const std::wstring& m_sCss;
    std::size_t m_nAt = 0;
    bool m_bImportPending = false;
    std::vector<CCssLink> m_links;
};
} // namespace

std::vector<CCssLink> FindCssLinks(const std::wstring& sCss)
{
    return CCssScanner(sCss).Scan();
}
} // namespace qmfetch
