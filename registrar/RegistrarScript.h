// The registrar's script language as pure text work: the %NAME% replacement
// step and the parser that turns a script into a tree of keys and values
// (the tests print a tree back as text, tests/registration/ScriptPrinter.*).
// No Windows header, so that it builds natively as well; it works on code
// units of std::wstring only.
//
// Grammar (keywords and root names in any letter case; a token is a quoted
// text or a run of characters up to white space, as the registrar reads it):
//   script  := { root }
//   root    := ROOTNAME '{' { key } '}'
//   key     := [ 'NoRemove' | 'ForceRemove' ] name [ '=' 's' text ] [ '{' { key | value } '}' ]
//   value   := 'val' name '=' 's' text
// Texts stand in single quotes, a quote inside written twice. A quoted name
// is never a keyword.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace registrar_script
{
enum class ERootKey
{
    ClassesRoot,
    CurrentUser,
    LocalMachine,
    Users,
};

enum class EKeyFlag
{
    None,
    NoRemove,    // never deleted at unregistration
    ForceRemove, // deleted with its subtree before it is written
};

// Every way a script can be refused. The numbers are stable: the registrar
// turns them into result codes.
enum class EScriptError
{
    None = 0,
    UnexpectedEnd = 1,          // the script stops where more must follow
    UnterminatedText = 2,       // a quoted text without its closing quote
    UnbalancedBraces = 3,       // a '}' with no block open, a '{' where none may stand, a block not closed
    UnknownRoot = 4,            // a root that is not one of the known hives
    UnknownType = 5,            // a value type other than 's'
    UnknownWord = 6,            // a keyword where it may not stand, or one the registrar does not apply
    ExpectedEquals = 7,         // 'val' and its name without '='
    ExpectedText = 8,           // '= s' not followed by a quoted text
    BadName = 9,                // an empty or over-long key name, a '\' in it, or a stray brace, quote or '='
    BadCharacter = 10,          // a control character outside a quoted text, or a NUL anywhere
    UnknownReplacement = 11,    // %NAME% with a name no one supplied
    UnterminatedReplacement = 12, // a '%' with no closing '%'
    TooDeep = 13,               // blocks nested deeper than kMaxDepth
};

// Key names longer than this are refused; the registry allows no more.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
// Nesting of key blocks below a root; the registry's own limit is far above
// what a registration needs, and the parser recurses per level.
constexpr std::size_t kMaxDepth = 64;

struct CValue
{
    std::wstring m_sName;
    std::wstring m_sData; // a string value (REG_SZ)

    bool operator==(const CValue& other) const
    {
        return m_sName == other.m_sName && m_sData == other.m_sData;
    }
    bool operator!=(const CValue& other) const { return !(*this == other); }
};

struct CKey
{
    EKeyFlag m_eFlag = EKeyFlag::None;
    std::wstring m_sName;
    bool m_bHasDefault = false;
    std::wstring m_sDefault;
    std::vector<CValue> m_aValues; // in script order
    std::vector<CKey> m_aSubkeys;  // in script order

    bool operator==(const CKey& other) const
    {
        return m_eFlag == other.m_eFlag && m_sName == other.m_sName && m_bHasDefault == other.m_bHasDefault &&
               m_sDefault == other.m_sDefault && m_aValues == other.m_aValues && m_aSubkeys == other.m_aSubkeys;
    }
    bool operator!=(const CKey& other) const { return !(*this == other); }
};

struct CRoot
{
    ERootKey m_eRoot = ERootKey::ClassesRoot;
    std::vector<CKey> m_aKeys;

    bool operator==(const CRoot& other) const { return m_eRoot == other.m_eRoot && m_aKeys == other.m_aKeys; }
    bool operator!=(const CRoot& other) const { return !(*this == other); }
};

struct CScript
{
    std::vector<CRoot> m_aRoots;

    bool operator==(const CScript& other) const { return m_aRoots == other.m_aRoots; }
    bool operator!=(const CScript& other) const { return !(*this == other); }
};

// Where a step stopped: the error and the code-unit offset in its input.
struct CScriptResult
{
    EScriptError m_eError = EScriptError::None;
    std::size_t m_nOffset = 0;

    explicit operator bool() const { return m_eError == EScriptError::None; }
};

// The named values for %NAME%. Names match without regard to the case of
// ASCII letters; adding a name twice replaces its value.
class CReplacements
{
public:
    void Add(const std::wstring& sName, const std::wstring& sValue);
    // Null when the name is unknown.
    const std::wstring* Find(const std::wstring& sName) const;

private:
    std::vector<std::pair<std::wstring, std::wstring>> m_aEntries;
};

// sText with each "'" written twice, as a quoted text of a script holds it.
std::wstring DoubledQuotes(const std::wstring& sText);

// Puts the replacement values in for every %NAME% of sText, in one pass:
// values are not scanned again, so a value holding "%...%" stays as it is.
// "%%" stands for one '%'. On failure sOut is left untouched.
CScriptResult Substitute(const std::wstring& sText, const CReplacements& replacements, std::wstring& sOut);

// Parses a whole script (after substitution). On failure script is left
// untouched, so nothing of a refused script is ever applied.
CScriptResult Parse(const std::wstring& sText, CScript& script);

// The short name of a root ("HKCR"), which every script may use; the parser
// reads it, and the long name, in any letter case.
const wchar_t* RootName(ERootKey eRoot);

// A short English description of an error, for diagnostics.
const wchar_t* Describe(EScriptError eError);
} // namespace registrar_script
