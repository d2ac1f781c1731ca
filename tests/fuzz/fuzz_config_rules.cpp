// Any INI value through the comma split, and the same text through the mutex
// name and registry key-path rules. The input is read as UTF-16LE code-unit
// pairs (a trailing odd byte is dropped), as the profile service hands out
// UTF-16 text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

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
    const std::vector<std::wstring> names = SplitNames(sValue);
    for (const std::wstring& sName : names)
    {
        Require(!sName.empty(), "every name is non-empty");
        Require(sName.find(L',') == std::wstring::npos, "no name holds a comma");
    }

    // The non-empty pieces, found one code unit at a time: the items must be
    // exactly these, in the order they first come.
    std::set<std::wstring> seen;
    std::vector<std::wstring> pieces;
    std::wstring sPiece;
    const auto endPiece = [&] {
        if (!sPiece.empty() && seen.insert(sPiece).second)
            pieces.push_back(sPiece);
        sPiece.clear();
    };
    for (wchar_t ch : sValue)
    {
        if (ch == L',')
            endPiece();
        else
            sPiece += ch;
    }
    endPiece();
    Require(names == pieces, "the distinct non-empty pieces, each where it first comes");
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
    const std::vector<std::wstring> whole = SplitNames(sValue);
    for (const std::wstring& sName : SplitNames(sComplete))
        Require(std::find(whole.begin(), whole.end(), sName) != whole.end(),
                "every complete piece is a name of the whole value");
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
