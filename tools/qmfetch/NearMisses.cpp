#include "tools/qmfetch/NearMisses.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "common/AsciiText.h"
#include "config/ConfigRules.h"
#include "config/INIReader.h"
#include "config/Registry.h"
#include "protocol/ListNames.h"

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

std::wstring Quoted(const std::wstring& sText)
{
    return L"\"" + sText + L"\"";
}

std::wstring WithoutBlanks(const std::wstring& sName)
{
    std::wstring sSqueezed;
    std::copy_if(sName.begin(), sName.end(), std::back_inserter(sSqueezed), [](wchar_t ch) { return ch != L' '; });
    return sSqueezed;
}

bool IsFile(const std::wstring& sPath)
{
    const DWORD dwAttributes = ::GetFileAttributesW(sPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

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

std::vector<std::wstring> FindNearMisses(const std::wstring& sProduct, const CProductListTrace& list,
                                         const CListDiagnosis& listDiagnosis)
{
    std::vector<std::wstring> nearMisses;
    if (list.listFile)
        AddLookAlikes(nearMisses, sProduct, *list.listFile);
    AddMissingParts(nearMisses, listDiagnosis);
    AddOtherBitnessList(nearMisses, sProduct, list);
    AddOtherViewCommonName(nearMisses, sProduct, list);
    return nearMisses;
}
} // namespace qmfetch
