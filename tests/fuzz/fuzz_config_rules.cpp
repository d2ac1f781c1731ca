// Any INI value through the comma split, and the same text through the mutex
// name and registry key-path rules. The input is read as UTF-16LE code-unit
// pairs (a trailing odd byte is dropped), as the profile service hands out
// UTF-16 text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "config/ConfigRules.h"

using namespace config_rules;

namespace
{
void Require(bool bHolds, const char* pszWhat)
{
    if (!bHolds)
    {
        std::fprintf(stderr, "property violated: %s\n", pszWhat);
        std::abort();
    }
}

bool IsAsciiLetterOrDigit(wchar_t ch)
{
    return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z') || (ch >= L'0' && ch <= L'9');
}

void CheckSplit(const std::wstring& sValue)
{
    const std::map<std::wstring, bool> items = SplitItems(sValue);
    for (const auto& item : items)
    {
        Require(!item.first.empty(), "every item is non-empty");
        Require(item.first.find(L',') == std::wstring::npos, "no item holds a comma");
        Require(!item.second, "every flag is false");
    }

    // The non-empty pieces, found one code unit at a time: the items must be
    // exactly these, so that joined back they cover every one of them.
    std::set<std::wstring> pieces;
    std::wstring sPiece;
    for (wchar_t ch : sValue)
    {
        if (ch != L',')
        {
            sPiece += ch;
            continue;
        }
        if (!sPiece.empty())
            pieces.insert(sPiece);
        sPiece.clear();
    }
    if (!sPiece.empty())
        pieces.insert(sPiece);
    Require(items.size() == pieces.size(), "one item per distinct non-empty piece");
    for (const std::wstring& sExpected : pieces)
        Require(items.count(sExpected) == 1, "every non-empty piece is an item");
}

// A value cut at a length: only its complete pieces count, each one a piece
// of the whole value, and none that the cut could have shortened.
void CheckCompletePieces(const std::wstring& sValue)
{
    const std::wstring sComplete = CompletePieces(sValue);
    Require(sValue.compare(0, sComplete.size(), sComplete) == 0, "complete pieces start the value");
    Require(sComplete.size() == sValue.size() ? sValue.empty() : sComplete.empty() || sValue[sComplete.size()] == L',',
            "complete pieces end before a comma");
    Require(sValue.find(L',', sComplete.size() + 1) == std::wstring::npos, "the dropped part holds no comma");
    const std::map<std::wstring, bool> whole = SplitItems(sValue);
    for (const auto& item : SplitItems(sComplete))
        Require(whole.count(item.first) == 1, "every complete piece is an item of the whole value");
}

void CheckObjectName(const std::wstring& sValue)
{
    std::wstring sName = sValue + kMutexSuffix;
    const std::wstring sOriginal = sName;
    SanitizeObjectName(sName);
    Require(sName.size() == sOriginal.size(), "sanitizing keeps the length");
    for (std::size_t i = 0; i < sName.size(); ++i)
    {
        const bool bKept = IsAsciiLetterOrDigit(sOriginal[i]);
        Require(bKept ? sName[i] == sOriginal[i] : sName[i] == L'_', "letters and digits stay, the rest turns into '_'");
    }
    std::wstring sAgain = sName;
    SanitizeObjectName(sAgain);
    Require(sAgain == sName, "sanitizing a sanitized name changes nothing");
}

void CheckKeyPath(const std::wstring& sValue)
{
    const std::wstring sKeyPath = RegistryKeyPath(sValue);
    bool bPrefixed = sValue.size() >= 9;
    for (std::size_t i = 0; bPrefixed && i < 9; ++i)
    {
        wchar_t ch = sValue[i];
        if (ch >= L'A' && ch <= L'Z')
            ch = static_cast<wchar_t>(ch - L'A' + L'a');
        bPrefixed = ch == L"software\\"[i];
    }
    Require(sKeyPath == (bPrefixed ? sValue : L"SOFTWARE\\" + sValue), "prefix added unless already there");
    Require(RegistryKeyPath(sKeyPath) == sKeyPath, "a key path is never prefixed twice");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::wstring sValue(nSize / 2, L'\0');
    for (std::size_t i = 0; i < sValue.size(); ++i)
        sValue[i] = static_cast<wchar_t>(pData[2 * i] | (pData[2 * i + 1] << 8));

    CheckSplit(sValue);
    CheckCompletePieces(sValue);
    CheckObjectName(sValue);
    CheckKeyPath(sValue);
    return 0;
}
