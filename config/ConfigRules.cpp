/*
 * Splits comma-separated lists and checks or builds names, file paths and registry key paths as
 * pure string work. Nothing here touches the disk or the registry, so no result tells whether a
 * path exists. SanitizeObjectName edits its argument in place; the other public functions leave
 * theirs unchanged.
 */
#include "config/ConfigRules.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/AsciiText.h"

namespace config_rules
{
namespace
{
constexpr wchar_t kSoftwarePrefix[] = L"software\\";
// sizeof counts the terminating null too: 10 units minus 1 gives 9.
constexpr std::wstring::size_type kSoftwarePrefixLength = sizeof(kSoftwarePrefix) / sizeof(wchar_t) - 1;

bool IsAsciiLetterOrDigit(wchar_t ch)
{
    return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z') || (ch >= L'0' && ch <= L'9');
}

// Adds the piece from nStart to nEnd unless it is empty or already named.
void AddPiece(std::vector<std::wstring>& names, std::unordered_set<std::wstring_view>& seen, std::wstring_view sValue,
              std::wstring_view::size_type nStart, std::wstring_view::size_type nEnd)
{
    if (nEnd > nStart && seen.insert(sValue.substr(nStart, nEnd - nStart)).second)
        names.emplace_back(sValue.substr(nStart, nEnd - nStart));
}
} // namespace

// Keeps the order of first appearance and compares exactly, case and spaces included: "a,,b,A,a"
// gives a, b, A.
std::vector<std::wstring> SplitNames(const std::wstring& sValue)
{
    std::vector<std::wstring> names;
    // Views into sValue, which outlives them: a list of thousands of names
    // is told apart in linear time.
    std::unordered_set<std::wstring_view> seen;
    const std::wstring_view sView(sValue);
    std::wstring_view::size_type nStart = 0;
    for (std::wstring_view::size_type nComma = sView.find(L','); nComma != std::wstring_view::npos;
         nComma = sView.find(L',', nStart))
    {
        AddPiece(names, seen, sView, nStart, nComma);
        nStart = nComma + 1;
    }
    // The last piece has no comma after it, so the loop never adds it.
    AddPiece(names, seen, sView, nStart, sView.size());
    return names;
}

// Drops the last comma and what follows: "a,b,c" gives "a,b", and text without a comma gives an
// empty string.
std::wstring CompletePieces(const std::wstring& sValue)
{
    const std::wstring::size_type nComma = sValue.rfind(L',');
    return nComma == std::wstring::npos ? std::wstring() : sValue.substr(0, nComma);
}

bool IsAbsolutePath(const std::wstring& sPath)
{
    const auto isSeparator = [](wchar_t ch) { return ch == L'\\' || ch == L'/'; };
    const auto isLetter = [](wchar_t ch) { return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z'); };
    // "C:\x" passes; "C:x" does not, since it depends on the drive's current directory.
    if (sPath.size() >= 3 && isLetter(sPath[0]) && sPath[1] == L':' && isSeparator(sPath[2]))
        return true;
    return sPath.size() >= 2 && isSeparator(sPath[0]) && isSeparator(sPath[1]);
}

// Distinct names can become equal: "a-b" and "a.b" both turn into "a_b".
void SanitizeObjectName(std::wstring& sName)
{
    for (wchar_t& ch : sName)
    {
        if (!IsAsciiLetterOrDigit(ch))
            ch = L'_';
    }
}

std::wstring RegistryKeyPath(const std::wstring& sFolder)
{
    // substr clips at the end, so a shorter folder is no error; "software" without a backslash
    // still gets the prefix.
    std::wstring sHead = sFolder.substr(0, kSoftwarePrefixLength);
    for (wchar_t& ch : sHead)
        ch = ascii_text::ToLower(ch);
    std::wstring sKeyPath;
    if (sHead != kSoftwarePrefix)
        sKeyPath = L"SOFTWARE\\";
    sKeyPath += sFolder;
    return sKeyPath;
}

std::wstring SharedFolderPath(const std::wstring& sCommonFiles, const std::wstring& sCommonName)
{
    std::wstring sPath = sCommonFiles;
    // Avoids a doubled separator: "C:\Common" and "C:\Common\" lead to the same path.
    if (sPath.empty() || sPath.back() != L'\\')
        sPath += L'\\';
    sPath += sCommonName;
    sPath += L'\\';
    return sPath;
}
} // namespace config_rules
