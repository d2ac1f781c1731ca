#include "config/ConfigRules.h"

#include "common/AsciiText.h"

namespace config_rules
{
namespace
{
constexpr wchar_t kSoftwarePrefix[] = L"software\\";
constexpr std::wstring::size_type kSoftwarePrefixLength = sizeof(kSoftwarePrefix) / sizeof(wchar_t) - 1;

bool IsAsciiLetterOrDigit(wchar_t ch)
{
    return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z') || (ch >= L'0' && ch <= L'9');
}

void InsertPiece(std::map<std::wstring, bool>& items, const std::wstring& sValue, std::wstring::size_type nStart,
                 std::wstring::size_type nEnd)
{
    if (nEnd > nStart)
        items.emplace(sValue.substr(nStart, nEnd - nStart), false);
}
} // namespace

std::map<std::wstring, bool> SplitItems(const std::wstring& sValue)
{
    std::map<std::wstring, bool> items;
    std::wstring::size_type nStart = 0;
    for (std::wstring::size_type nComma = sValue.find(L','); nComma != std::wstring::npos;
         nComma = sValue.find(L',', nStart))
    {
        InsertPiece(items, sValue, nStart, nComma);
        nStart = nComma + 1;
    }
    InsertPiece(items, sValue, nStart, sValue.size());
    return items;
}

std::wstring CompletePieces(const std::wstring& sValue)
{
    const std::wstring::size_type nComma = sValue.rfind(L',');
    return nComma == std::wstring::npos ? std::wstring() : sValue.substr(0, nComma);
}

bool IsAbsolutePath(const std::wstring& sPath)
{
    const auto isSeparator = [](wchar_t ch) { return ch == L'\\' || ch == L'/'; };
    const auto isLetter = [](wchar_t ch) { return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z'); };
    if (sPath.size() >= 3 && isLetter(sPath[0]) && sPath[1] == L':' && isSeparator(sPath[2]))
        return true;
    return sPath.size() >= 2 && isSeparator(sPath[0]) && isSeparator(sPath[1]);
}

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
    if (sPath.empty() || sPath.back() != L'\\')
        sPath += L'\\';
    sPath += sCommonName;
    sPath += L'\\';
    return sPath;
}
} // namespace config_rules
