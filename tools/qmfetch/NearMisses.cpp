#include "tools/qmfetch/NearMisses.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "common/AsciiText.h"
#include "common/WinResources.h"
#include "config/ConfigRules.h"
#include "config/INIReader.h"
#include "config/Registry.h"
#include "protocol/ContentRules.h"
#include "protocol/ListNames.h"
#include "tools/shared/Quoting.h"

namespace qmfetch
{
namespace
{
// The handler reads the Common Files folder of 32-bit programs in either
// bitness; the one of 64-bit programs is the near miss, named by the
// variable Windows sets for it in a process of each bitness.
#ifdef _WIN64
constexpr wchar_t kOtherCommonFilesVariable[] = L"CommonProgramFiles";
#else
constexpr wchar_t kOtherCommonFilesVariable[] = L"CommonProgramW6432";
#endif

using tools::Quoted;

std::wstring WithoutBlanks(const std::wstring& sName)
{
    std::wstring sSqueezed;
    std::copy_if(sName.begin(), sName.end(), std::back_inserter(sSqueezed), [](wchar_t ch) { return ch != L' '; });
    return sSqueezed;
}

// A folder names at most this many of the files it holds.
constexpr std::size_t kShownFiles = 4;

bool IsFile(const std::wstring& sPath)
{
    const DWORD dwAttributes = ::GetFileAttributesW(sPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsFolder(const std::wstring& sPath)
{
    const DWORD dwAttributes = ::GetFileAttributesW(sPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

const wchar_t kEscapesNotDecoded[] =
    L": percent escapes are not decoded; write the characters themselves in the URL, a blank as a blank";

// Whether the list at sPath names sProduct, read by the reader admission uses.
bool ListNames(const std::wstring& sPath, const std::wstring& sProduct)
{
    CINIReader reader;
    if (!reader.Init(sPath))
        return false;
    const std::vector<std::wstring> names = reader.GetNames(kListSection, kListKey);
    return std::find(names.begin(), names.end(), sProduct) != names.end();
}

std::wstring ListedText(const std::wstring& sPath, const std::wstring& sProduct)
{
    return ListNames(sPath, sProduct) ? L", and it lists " + Quoted(sProduct) : std::wstring();
}

void AddLookAlikes(std::vector<std::wstring>& nearMisses, const std::wstring& sProduct, const CListFileTrace& listFile)
{
    for (const std::wstring& sListed : listFile.listed)
    {
        const std::wstring sDifference = LookAlikeDifference(sListed, sProduct);
        if (!sDifference.empty())
            nearMisses.push_back(L"the list has " + Quoted(sListed) + L", which differs from " + Quoted(sProduct) +
                                 L" only in " + sDifference + L": names are compared exactly");
    }
}

void AddMissingParts(std::vector<std::wstring>& nearMisses, const CListDiagnosis& diagnosis)
{
    if (!diagnosis.bSectionMissing && !diagnosis.bKeyMissing)
        return;
    std::wstring sFound;
    for (const std::wstring& sName : diagnosis.found)
        sFound += (sFound.empty() ? L"" : L", ") + (diagnosis.bSectionMissing ? L"[" + sName + L"]" : Quoted(sName));
    if (diagnosis.bSectionMissing)
        nearMisses.push_back(L"the list has no section [" + std::wstring(kListSection) + L"]" +
                             (sFound.empty() ? L" (it has no section at all)" : L"; its sections: " + sFound));
    else
        nearMisses.push_back(L"section [" + std::wstring(kListSection) + L"] has no key " + Quoted(kListKey) +
                             (sFound.empty() ? L" (it has no key at all)" : L"; its keys: " + sFound));
}

void AddOtherBitnessList(std::vector<std::wstring>& nearMisses, const std::wstring& sProduct,
                         const CProductListTrace& list)
{
    std::wstring sFolder;
    std::wstring sOtherCommonFiles;
    if (!list.commonFiles ||
        GetSharedFolderPath(kOtherCommonFilesVariable, sFolder, list.sCommonName, &sOtherCommonFiles) !=
            ERROR_SUCCESS ||
        ascii_text::EqualsNoCase(sOtherCommonFiles, *list.commonFiles))
        return;
    const std::wstring sPath = sFolder + kListFileName;
    if (!IsFile(sPath))
        return;
    nearMisses.push_back(L"a list lies in the Common Files folder of 64-bit programs, " + sPath +
                         ListedText(sPath, sProduct) + L"; the handler reads only the one of 32-bit programs, under " +
                         *list.commonFiles);
}

// "Common" as the other registry view has it, read as the handler reads
// its own; empty when it has none. The handler reads the 32-bit view: the
// other is the 64-bit one (on 32-bit Windows the same, and then no near miss).
std::wstring OtherViewCommonName()
{
    CRegistry registry(kToolbarFolder, HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
    std::wstring sName;
    return registry.ReadValue(kCommonValueName, sName) ? sName : std::wstring();
}

void AddOtherViewCommonName(std::vector<std::wstring>& nearMisses, const std::wstring& sProduct,
                            const CProductListTrace& list)
{
    const std::wstring sOtherName = OtherViewCommonName();
    if (sOtherName.empty() || (list.bCommonNameFromRegistry && sOtherName == list.sCommonName))
        return;
    std::wstring sText = L"HKLM\\SOFTWARE\\" + std::wstring(kToolbarFolder) + L" has " + Quoted(kCommonValueName) +
                         L" = " + Quoted(sOtherName) +
                         L" in the 64-bit registry view, which the handler does not read (it reads the 32-bit view, " +
                         (list.bCommonNameFromRegistry ? L"where it is " + Quoted(list.sCommonName)
                                                       : std::wstring(L"where it has no usable value")) +
                         L")";
    if (list.commonFiles && list.listFile)
    {
        const std::wstring sPath = config_rules::SharedFolderPath(*list.commonFiles, sOtherName) + kListFileName;
        if (IsFile(sPath))
            sText += L"; " + sPath + L" exists" + ListedText(sPath, sProduct);
    }
    nearMisses.push_back(sText);
}

// The handler reads the product segment as the URL spells it.
void AddEscapedProduct(std::vector<std::wstring>& nearMisses, const std::wstring& sProduct,
                       const CListFileTrace& listFile)
{
    const std::wstring sDecoded = WithEscapesDecoded(sProduct);
    if (sDecoded == sProduct)
        return;
    const bool bListed = std::find(listFile.listed.begin(), listFile.listed.end(), sDecoded) != listFile.listed.end();
    nearMisses.push_back(L"the handler reads the product segment " + Quoted(sProduct) + L" as it is, not as " +
                         Quoted(sDecoded) + (bListed ? L", which the list has" : L"") + kEscapesNotDecoded);
}

// The handler serves from the Program Files of 32-bit programs in either
// bitness; a product installed as a 64-bit one lies in the other.
void AddOtherProgramFiles(std::vector<std::wstring>& nearMisses, const std::wstring& sProduct,
                          const std::wstring& sProgramFiles)
{
    if (IsFolder(sProgramFiles + L"\\" + sProduct))
        return;
    const std::optional<std::wstring> otherProgramFiles = OtherProgramFilesFolder(sProgramFiles);
    if (!otherProgramFiles || !IsFolder(*otherProgramFiles + L"\\" + sProduct))
        return;
    nearMisses.push_back(L"no folder " + Quoted(sProduct) + L" in " + sProgramFiles +
                         L", the Program Files of 32-bit programs, which the handler serves from in either bitness; " +
                         *otherProgramFiles + L"\\" + sProduct +
                         L" lies in the Program Files of 64-bit programs: install the product's files under " +
                         sProgramFiles);
}

void AddEscapedFile(std::vector<std::wstring>& nearMisses, const CRequestUrl& url, const std::wstring& sProgramFiles)
{
    const std::wstring sPath(content_rules::WithoutQuery(url.sRequestPath));
    const std::wstring sDecoded = WithEscapesDecoded(sPath);
    if (sDecoded == sPath)
        return;
    const std::wstring sDecodedFile =
        content_rules::WindowsFilePath(content_rules::ContentPath(sProgramFiles, sDecoded));
    if (!IsFile(sDecodedFile))
        return;
    nearMisses.push_back(L"the handler reads the path " + Quoted(sPath) + L" as it is, not as " + Quoted(sDecoded) +
                         L", which is a file (" + sDecodedFile + L")" + kEscapesNotDecoded);
}

// The files directly in a folder, index.html first, then the other pages,
// then the rest, each group in the order of their names.
std::vector<std::wstring> FolderFiles(const std::wstring& sFolder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found = {};
    const CUniqueFindHandle hFind(
        ::FindFirstFileExW((sFolder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    if (!hFind)
        return names;
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.emplace_back(found.cFileName);
    } while (::FindNextFileW(hFind.get(), &found));
    const auto rank = [](const std::wstring& sName) {
        if (ascii_text::EqualsNoCase(sName, L"index.html"))
            return 0;
        return ascii_text::EqualsNoCase(content_rules::Extension(sName), L"html") ? 1 : 2;
    };
    std::sort(names.begin(), names.end(), [&rank](const std::wstring& sLeft, const std::wstring& sRight) {
        return rank(sLeft) != rank(sRight) ? rank(sLeft) < rank(sRight) : sLeft < sRight;
    });
    return names;
}

void AddFolderFiles(std::vector<std::wstring>& nearMisses, const CRequestUrl& url, const std::wstring& sContentPath)
{
    // A pipe or a device holds no files either.
    const std::vector<std::wstring> names = FolderFiles(content_rules::WindowsFilePath(sContentPath));
    if (names.empty())
        return;
    std::wstring sNames;
    for (std::size_t i = 0; i < names.size() && i < kShownFiles; ++i)
        sNames += (i == 0 ? L"" : L", ") + Quoted(names[i]);
    if (names.size() > kShownFiles)
        sNames += L" and " + std::to_wstring(names.size() - kShownFiles) + L" more";
    std::wstring sUrlPath(content_rules::WithoutQuery(url.sRequestPath));
    if (sUrlPath.empty() || sUrlPath.back() != L'/')
        sUrlPath += L'/';
    nearMisses.push_back(L"a folder is no page; it holds " + sNames + L": name one in the URL, such as " +
                         url.sTrimmedUrl.substr(0, content_rules::kSchemePrefixLength) + sUrlPath + names.front());
}

// Content types are looked up exactly; an extension in capitals most likely
// meant the type of its lower-case form.
void AddContentTypeCase(std::vector<std::wstring>& nearMisses, const CRequestUrl& url, const wchar_t* pszContentType)
{
    const std::wstring sExtension = content_rules::Extension(url.sRequestPath);
    std::wstring sLower = sExtension;
    std::transform(sLower.begin(), sLower.end(), sLower.begin(), ascii_text::ToLower);
    if (pszContentType == nullptr)
        return;
    const wchar_t* pszLowerType = content_rules::MimeType(sLower);
    if (std::wcscmp(pszLowerType, pszContentType) == 0)
        return;
    nearMisses.push_back(L"content types are looked up exactly: the extension " + Quoted(sExtension) + L" gives " +
                         pszContentType + L", " + Quoted(sLower) + L" would give " + pszLowerType +
                         L"; write it in lower case in the URL");
}
} // namespace

std::wstring LookAlikeDifference(const std::wstring& sListed, const std::wstring& sProduct)
{
    // Blanks alone are no name to come close to.
    if (sListed == sProduct || WithoutBlanks(sProduct).empty() ||
        !ascii_text::EqualsNoCase(WithoutBlanks(sListed), WithoutBlanks(sProduct)))
        return std::wstring();
    // Equal but for case and blanks: what remains in either comparison.
    const bool bBlanks = !ascii_text::EqualsNoCase(sListed, sProduct);
    const bool bCase = WithoutBlanks(sListed) != WithoutBlanks(sProduct);
    if (bBlanks && bCase)
        return L"letter case and blanks";
    return bCase ? L"letter case" : L"blanks";
}

std::wstring WithEscapesDecoded(const std::wstring& sText)
{
    const auto hexValue = [](wchar_t ch) -> int {
        if (ch >= L'0' && ch <= L'9')
            return ch - L'0';
        const wchar_t chLower = ascii_text::ToLower(ch);
        return chLower >= L'a' && chLower <= L'f' ? chLower - L'a' + 10 : -1;
    };
    std::wstring sDecoded;
    std::size_t i = 0;
    while (i < sText.size())
    {
        // A run of escapes, so that the bytes of one character go together.
        std::string bytes;
        std::size_t nEnd = i;
        while (nEnd + 2 < sText.size() && sText[nEnd] == L'%' && hexValue(sText[nEnd + 1]) >= 0 &&
               hexValue(sText[nEnd + 2]) >= 0)
        {
            bytes += static_cast<char>(hexValue(sText[nEnd + 1]) * 16 + hexValue(sText[nEnd + 2]));
            nEnd += 3;
        }
        if (bytes.empty())
        {
            sDecoded += sText[i++];
            continue;
        }
        const int nBytes = static_cast<int>(bytes.size());
        const int nUnits = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), nBytes, nullptr, 0);
        if (nUnits <= 0 || bytes.find('\0') != std::string::npos)
        {
            sDecoded.append(sText, i, nEnd - i);
        }
        else
        {
            std::wstring sRun(static_cast<std::size_t>(nUnits), L'\0');
            ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), nBytes, sRun.data(), nUnits);
            sDecoded += sRun;
        }
        i = nEnd;
    }
    return sDecoded;
}

std::optional<std::wstring> OtherProgramFilesFolder(const std::wstring& sProgramFiles)
{
    std::optional<std::wstring> folder;
#ifdef _WIN64
    // A 64-bit process is given that of 64-bit programs as its own.
    wchar_t szFolder[MAX_PATH] = {};
    if (::SHGetSpecialFolderPathW(nullptr, szFolder, CSIDL_PROGRAM_FILES, FALSE))
        folder = szFolder;
#else
    // The shell gives a 32-bit process no way to it (FOLDERID_ProgramFilesX64
    // fails there); WOW64 sets this variable for it, 32-bit Windows does not.
    wchar_t szFolder[MAX_PATH] = {};
    const DWORD dwLength = ::GetEnvironmentVariableW(L"ProgramW6432", szFolder, MAX_PATH);
    if (dwLength > 0 && dwLength < MAX_PATH)
        folder = szFolder;
#endif
    if (folder && ascii_text::EqualsNoCase(*folder, sProgramFiles))
        folder.reset();
    return folder;
}

std::vector<std::wstring> FindNearMisses(const CRequestUrl& url, const CRequestVerdict& verdict,
                                         const CListDiagnosis* pListDiagnosis)
{
    std::vector<std::wstring> nearMisses;
    const ERequestReason reason = verdict.reason;
    if (reason == ERequestReason::kNotListed || reason == ERequestReason::kListMissing)
    {
        if (!verdict.admission || !verdict.admission->productList || !verdict.admission->productList->listFile)
            return nearMisses;
        const CProductListTrace& list = *verdict.admission->productList;
        AddLookAlikes(nearMisses, url.sProduct, *list.listFile);
        AddEscapedProduct(nearMisses, url.sProduct, *list.listFile);
        if (pListDiagnosis != nullptr)
            AddMissingParts(nearMisses, *pListDiagnosis);
        AddOtherBitnessList(nearMisses, url.sProduct, list);
        AddOtherViewCommonName(nearMisses, url.sProduct, list);
        return nearMisses;
    }
    if (!verdict.location || !verdict.location->programFiles)
        return nearMisses;
    const CContentLocationTrace& location = *verdict.location;
    if (reason == ERequestReason::kNotFound)
    {
        AddOtherProgramFiles(nearMisses, url.sProduct, *location.programFiles);
        AddEscapedFile(nearMisses, url, *location.programFiles);
    }
    else if (reason == ERequestReason::kNotAFile)
    {
        AddFolderFiles(nearMisses, url, location.sContentPath);
    }
    else if (reason == ERequestReason::kServed)
    {
        AddContentTypeCase(nearMisses, url, verdict.pszContentType);
    }
    return nearMisses;
}
} // namespace qmfetch
