#include "registrar/RegistrarScript.h"

#include "common/AsciiText.h"

namespace registrar_script
{
namespace
{
using ascii_text::EqualsNoCase;

bool IsWhite(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n';
}

// Outside quoted texts, control characters other than white space are
// refused; NUL is refused everywhere, as the registry would cut a text there.
bool IsBadOutside(wchar_t ch)
{
    return static_cast<unsigned long>(ch) < 0x20 && !IsWhite(ch);
}

bool EndsWord(wchar_t ch)
{
    return IsWhite(ch) || ch == L'{' || ch == L'}' || ch == L'=' || ch == L'\'';
}

enum class ETokenKind
{
    End,
    Word,  // unquoted run: a keyword, a root or a name
    Text,  // quoted text, quotes undone
    Open,  // {
    Close, // }
    Equals,
};

struct CToken
{
    ETokenKind m_eKind = ETokenKind::End;
    std::wstring m_sText;
    std::size_t m_nOffset = 0;
};

class CTokenizer
{
public:
    explicit CTokenizer(const std::wstring& sText) : m_sText(sText) {}

    CScriptResult Next(CToken& token)
    {
        while (m_nPos < m_sText.size() && IsWhite(m_sText[m_nPos]))
            ++m_nPos;
        token = CToken();
        token.m_nOffset = m_nPos;
        if (m_nPos == m_sText.size())
            return {};
        const wchar_t ch = m_sText[m_nPos];
        if (IsBadOutside(ch))
            return Fail(EScriptError::BadCharacter, m_nPos);
        if (ch == L'\'')
            return ReadText(token);
        if (ch == L'{')
        {
            // A braced name such as a class id is one token; a lone brace
            // opens a block.
            const std::size_t nEnd = BracedNameEnd();
            if (nEnd != 0)
            {
                token.m_eKind = ETokenKind::Word;
                token.m_sText = m_sText.substr(m_nPos, nEnd - m_nPos);
                m_nPos = nEnd;
                return {};
            }
            token.m_eKind = ETokenKind::Open;
            ++m_nPos;
            return {};
        }
        if (ch == L'}')
        {
            token.m_eKind = ETokenKind::Close;
            ++m_nPos;
            return {};
        }
        if (ch == L'=')
        {
            token.m_eKind = ETokenKind::Equals;
            ++m_nPos;
            return {};
        }
        return ReadWord(token);
    }

    // Looks at the next token without consuming it.
    CScriptResult Peek(CToken& token)
    {
        const std::size_t nSaved = m_nPos;
        const CScriptResult result = Next(token);
        m_nPos = nSaved;
        return result;
    }

private:
    static CScriptResult Fail(EScriptError eError, std::size_t nOffset) { return {eError, nOffset}; }

    // The end of "{...}" when the run of non-white characters from here is
    // exactly one braced name, else 0.
    std::size_t BracedNameEnd() const
    {
        std::size_t i = m_nPos + 1;
        while (i < m_sText.size() && !IsWhite(m_sText[i]) && !IsBadOutside(m_sText[i]))
        {
            const wchar_t ch = m_sText[i];
            if (ch == L'}')
            {
                const std::size_t nEnd = i + 1;
                const bool bAlone = nEnd == m_sText.size() || IsWhite(m_sText[nEnd]);
                return (bAlone && i > m_nPos + 1) ? nEnd : 0;
            }
            if (ch == L'{' || ch == L'=' || ch == L'\'')
                return 0;
            ++i;
        }
        return 0;
    }

    CScriptResult ReadText(CToken& token)
    {
        const std::size_t nStart = m_nPos;
        std::size_t i = m_nPos + 1;
        for (;;)
        {
            if (i == m_sText.size())
                return Fail(EScriptError::UnterminatedText, nStart);
            const wchar_t ch = m_sText[i];
            if (ch == L'\0')
                return Fail(EScriptError::BadCharacter, i);
            if (ch == L'\'')
            {
                if (i + 1 < m_sText.size() && m_sText[i + 1] == L'\'')
                {
                    token.m_sText.push_back(L'\'');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            token.m_sText.push_back(ch);
            ++i;
        }
        // A text glued to a word ("'a'b") would silently read as two names.
        if (i < m_sText.size() && !EndsWord(m_sText[i]) && !IsBadOutside(m_sText[i]))
            return Fail(EScriptError::BadName, i);
        token.m_eKind = ETokenKind::Text;
        m_nPos = i;
        return {};
    }

    CScriptResult ReadWord(CToken& token)
    {
        std::size_t i = m_nPos;
        while (i < m_sText.size() && !EndsWord(m_sText[i]))
        {
            if (IsBadOutside(m_sText[i]))
                return Fail(EScriptError::BadCharacter, i);
            ++i;
        }
        if (i < m_sText.size() && m_sText[i] == L'\'')
            return Fail(EScriptError::BadName, i);
        token.m_eKind = ETokenKind::Word;
        token.m_sText = m_sText.substr(m_nPos, i - m_nPos);
        m_nPos = i;
        return {};
    }

    const std::wstring& m_sText;
    std::size_t m_nPos = 0;
};

bool IsKeyword(const CToken& token)
{
    if (token.m_eKind != ETokenKind::Word)
        return false;
    for (const wchar_t* pszKeyword : {L"NoRemove", L"ForceRemove", L"val", L"Delete"})
    {
        if (EqualsNoCase(token.m_sText, pszKeyword))
            return true;
    }
    return false;
}

// The names a script may give each root.
struct CRootName
{
    const wchar_t* m_pszShort;
    const wchar_t* m_pszLong;
    ERootKey m_eRoot;
};
const CRootName kRootNames[] = {
    {L"HKCR", L"HKEY_CLASSES_ROOT", ERootKey::ClassesRoot},
    {L"HKCU", L"HKEY_CURRENT_USER", ERootKey::CurrentUser},
    {L"HKLM", L"HKEY_LOCAL_MACHINE", ERootKey::LocalMachine},
    {L"HKU", L"HKEY_USERS", ERootKey::Users},
};

bool RootFromName(const std::wstring& sName, ERootKey& eRoot)
{
    for (const CRootName& root : kRootNames)
    {
        if (EqualsNoCase(sName, root.m_pszShort) || EqualsNoCase(sName, root.m_pszLong))
        {
            eRoot = root.m_eRoot;
            return true;
        }
    }
    return false;
}

class CParser
{
public:
    explicit CParser(const std::wstring& sText) : m_tokenizer(sText) {}

    CScriptResult ParseScript(CScript& script)
    {
        for (;;)
        {
            CToken token;
            if (CScriptResult result = m_tokenizer.Next(token); !result)
                return result;
            if (token.m_eKind == ETokenKind::End)
                return {};
            if (token.m_eKind == ETokenKind::Close || token.m_eKind == ETokenKind::Open)
                return Fail(EScriptError::UnbalancedBraces, token);
            CRoot root;
            if (token.m_eKind != ETokenKind::Word || !RootFromName(token.m_sText, root.m_eRoot))
                return Fail(EScriptError::UnknownRoot, token);
            if (CScriptResult result = ExpectOpen(); !result)
                return result;
            if (CScriptResult result = ParseBlock(root.m_aKeys, nullptr, 0); !result)
                return result;
            script.m_aRoots.push_back(std::move(root));
        }
    }

private:
    static CScriptResult Fail(EScriptError eError, const CToken& token) { return {eError, token.m_nOffset}; }

    CScriptResult ExpectOpen()
    {
        CToken token;
        if (CScriptResult result = m_tokenizer.Next(token); !result)
            return result;
        if (token.m_eKind == ETokenKind::End)
            return Fail(EScriptError::UnexpectedEnd, token);
        if (token.m_eKind != ETokenKind::Open)
            return Fail(EScriptError::UnbalancedBraces, token);
        return {};
    }

    // The items of a block whose '{' has been read, up to its '}'. Values
    // are allowed only inside a key (pValues not null).
    CScriptResult ParseBlock(std::vector<CKey>& aKeys, std::vector<CValue>* pValues, std::size_t nDepth)
    {
        for (;;)
        {
            CToken token;
            if (CScriptResult result = m_tokenizer.Next(token); !result)
                return result;
            switch (token.m_eKind)
            {
            case ETokenKind::End:
                return Fail(EScriptError::UnbalancedBraces, token);
            case ETokenKind::Close:
                return {};
            case ETokenKind::Open:
                return Fail(EScriptError::UnbalancedBraces, token);
            case ETokenKind::Equals:
                return Fail(EScriptError::BadName, token);
            case ETokenKind::Word:
            case ETokenKind::Text:
                break;
            }

            if (token.m_eKind == ETokenKind::Word && EqualsNoCase(token.m_sText, L"val"))
            {
                if (pValues == nullptr)
                    return Fail(EScriptError::UnknownWord, token);
                CValue value;
                if (CScriptResult result = ParseValue(value); !result)
                    return result;
                pValues->push_back(std::move(value));
                continue;
            }

            CKey key;
            if (token.m_eKind == ETokenKind::Word && EqualsNoCase(token.m_sText, L"NoRemove"))
                key.m_eFlag = EKeyFlag::NoRemove;
            else if (token.m_eKind == ETokenKind::Word && EqualsNoCase(token.m_sText, L"ForceRemove"))
                key.m_eFlag = EKeyFlag::ForceRemove;
            else if (IsKeyword(token))
                return Fail(EScriptError::UnknownWord, token);

            if (key.m_eFlag != EKeyFlag::None)
            {
                if (CScriptResult result = ExpectName(token); !result)
                    return result;
            }
            if (CScriptResult result = CheckKeyName(token); !result)
                return result;
            key.m_sName = token.m_sText;
            if (CScriptResult result = ParseKeyRest(key, nDepth); !result)
                return result;
            aKeys.push_back(std::move(key));
        }
    }

    // The name after a flag or after 'val'.
    CScriptResult ExpectName(CToken& token)
    {
        if (CScriptResult result = m_tokenizer.Next(token); !result)
            return result;
        if (token.m_eKind == ETokenKind::End)
            return Fail(EScriptError::UnexpectedEnd, token);
        if (IsKeyword(token))
            return Fail(EScriptError::UnknownWord, token);
        if (token.m_eKind != ETokenKind::Word && token.m_eKind != ETokenKind::Text)
            return Fail(EScriptError::BadName, token);
        return {};
    }

    static CScriptResult CheckKeyName(const CToken& token)
    {
        // An empty name would address the parent key itself: ForceRemove
        // would wipe it.
        if (token.m_sText.empty() || token.m_sText.size() > kMaxKeyNameLength ||
            token.m_sText.find(L'\\') != std::wstring::npos)
            return Fail(EScriptError::BadName, token);
        return {};
    }

    // "= s 'text'" after a name.
    CScriptResult ParseAssignment(std::wstring& sData)
    {
        CToken token;
        if (CScriptResult result = m_tokenizer.Next(token); !result)
            return result;
        if (token.m_eKind == ETokenKind::End)
            return Fail(EScriptError::UnexpectedEnd, token);
        if (token.m_eKind != ETokenKind::Word || !EqualsNoCase(token.m_sText, L"s"))
            return Fail(EScriptError::UnknownType, token);
        if (CScriptResult result = m_tokenizer.Next(token); !result)
            return result;
        if (token.m_eKind == ETokenKind::End)
            return Fail(EScriptError::UnexpectedEnd, token);
        if (token.m_eKind != ETokenKind::Text)
            return Fail(EScriptError::ExpectedText, token);
        sData = std::move(token.m_sText);
        return {};
    }

    CScriptResult ParseValue(CValue& value)
    {
        CToken token;
        if (CScriptResult result = ExpectName(token); !result)
            return result;
        if (token.m_sText.size() > kMaxValueNameLength)
            return Fail(EScriptError::BadName, token);
        value.m_sName = std::move(token.m_sText);
        if (CScriptResult result = m_tokenizer.Next(token); !result)
            return result;
        if (token.m_eKind == ETokenKind::End)
            return Fail(EScriptError::UnexpectedEnd, token);
        if (token.m_eKind != ETokenKind::Equals)
            return Fail(EScriptError::ExpectedEquals, token);
        return ParseAssignment(value.m_sData);
    }

    // An optional default value, then an optional block.
    CScriptResult ParseKeyRest(CKey& key, std::size_t nDepth)
    {
        CToken token;
        if (CScriptResult result = m_tokenizer.Peek(token); !result)
            return result;
        if (token.m_eKind == ETokenKind::Equals)
        {
            m_tokenizer.Next(token);
            if (CScriptResult result = ParseAssignment(key.m_sDefault); !result)
                return result;
            key.m_bHasDefault = true;
            if (CScriptResult result = m_tokenizer.Peek(token); !result)
                return result;
        }
        if (token.m_eKind == ETokenKind::Open)
        {
            m_tokenizer.Next(token);
            if (nDepth + 1 > kMaxDepth)
                return Fail(EScriptError::TooDeep, token);
            return ParseBlock(key.m_aSubkeys, &key.m_aValues, nDepth + 1);
        }
        return {};
    }

    CTokenizer m_tokenizer;
};

} // namespace

std::wstring DoubledQuotes(const std::wstring& sText)
{
    std::wstring sDoubled;
    sDoubled.reserve(sText.size());
    for (const wchar_t ch : sText)
    {
        if (ch == L'\'')
            sDoubled.push_back(L'\'');
        sDoubled.push_back(ch);
    }
    return sDoubled;
}

void CReplacements::Add(const std::wstring& sName, const std::wstring& sValue)
{
    for (auto& entry : m_aEntries)
    {
        if (EqualsNoCase(entry.first, sName))
        {
            entry.second = sValue;
            return;
        }
    }
    m_aEntries.emplace_back(sName, sValue);
}

const std::wstring* CReplacements::Find(const std::wstring& sName) const
{
    for (const auto& entry : m_aEntries)
    {
        if (EqualsNoCase(entry.first, sName))
            return &entry.second;
    }
    return nullptr;
}

CScriptResult Substitute(const std::wstring& sText, const CReplacements& replacements, std::wstring& sOut)
{
    std::wstring sResult;
    sResult.reserve(sText.size());
    std::size_t nPos = 0;
    while (nPos < sText.size())
    {
        const std::size_t nPercent = sText.find(L'%', nPos);
        if (nPercent == std::wstring::npos)
        {
            sResult.append(sText, nPos, std::wstring::npos);
            break;
        }
        sResult.append(sText, nPos, nPercent - nPos);
        const std::size_t nClose = sText.find(L'%', nPercent + 1);
        if (nClose == std::wstring::npos)
            return {EScriptError::UnterminatedReplacement, nPercent};
        const std::wstring sName = sText.substr(nPercent + 1, nClose - nPercent - 1);
        if (sName.empty())
        {
            sResult.push_back(L'%');
        }
        else
        {
            const std::wstring* pValue = replacements.Find(sName);
            if (pValue == nullptr)
                return {EScriptError::UnknownReplacement, nPercent};
            sResult += *pValue;
        }
        nPos = nClose + 1;
    }
    sOut = std::move(sResult);
    return {};
}

const wchar_t* RootName(ERootKey eRoot)
{
    for (const CRootName& root : kRootNames)
    {
        if (root.m_eRoot == eRoot)
            return root.m_pszShort;
    }
    return kRootNames[0].m_pszShort;
}

CScriptResult Parse(const std::wstring& sText, CScript& script)
{
    CScript parsed;
    CParser parser(sText);
    const CScriptResult result = parser.ParseScript(parsed);
    if (result)
        script = std::move(parsed);
    return result;
}

const wchar_t* Describe(EScriptError eError)
{
    switch (eError)
    {
    case EScriptError::None:
        return L"no error";
    case EScriptError::UnexpectedEnd:
        return L"the script ends where more must follow";
    case EScriptError::UnterminatedText:
        return L"a quoted text is not closed";
    case EScriptError::UnbalancedBraces:
        return L"the braces do not balance";
    case EScriptError::UnknownRoot:
        return L"unknown root key";
    case EScriptError::UnknownType:
        return L"unknown value type";
    case EScriptError::UnknownWord:
        return L"a keyword where it may not stand";
    case EScriptError::ExpectedEquals:
        return L"'=' expected after a value name";
    case EScriptError::ExpectedText:
        return L"a quoted text expected";
    case EScriptError::BadName:
        return L"bad key or value name";
    case EScriptError::BadCharacter:
        return L"a control character outside a quoted text";
    case EScriptError::UnknownReplacement:
        return L"unknown replacement name";
    case EScriptError::UnterminatedReplacement:
        return L"a '%' without its closing '%'";
    case EScriptError::TooDeep:
        return L"blocks nested too deep";
    }
    return L"unknown error";
}
} // namespace registrar_script
