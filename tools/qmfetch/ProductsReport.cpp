#include "tools/qmfetch/ProductsReport.h"

#include <windows.h>

#include "common/AsciiText.h"
#include "common/WinResources.h"
#include "protocol/ContentRules.h"
#include "protocol/ProductAdmission.h"
#include "protocol/RequestDecision.h"
#include "tools/qmfetch/NearMisses.h"

namespace qmfetch
{
namespace
{
// The names of the folders directly under sFolder.
std::vector<std::wstring> SubfolderNames(const std::wstring& sFolder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found = {};
    const CUniqueFindHandle hFind(::FindFirstFileExW((sFolder + L"\\*").c_str(), FindExInfoBasic, &found,
                                                     FindExSearchLimitToDirectories, nullptr, 0));
    if (!hFind)
        return names;
    do
    {
        const std::wstring sName = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && sName != L"." && sName != L"..")
            names.push_back(sName);
    } while (::FindNextFileW(hFind.get(), &found));
    return names;
}

// The file system's own comparison of names: letter case does not count.
bool IsSameFolderName(const std::wstring& sLeft, const std::wstring& sRight)
{
    return ::CompareStringOrdinal(sLeft.data(), static_cast<int>(sLeft.size()), sRight.data(),
                                  static_cast<int>(sRight.size()), TRUE) == CSTR_EQUAL;
}

std::wstring WithoutOuterBlanks(const std::wstring& sName)
{
    const std::size_t nFirst = sName.find_first_not_of(L' ');
    if (nFirst == std::wstring::npos)
        return std::wstring();
    return sName.substr(nFirst, sName.find_last_not_of(L' ') - nFirst + 1);
}
} // namespace

CProductsReport GatherProducts()
{
    CProductsReport report;
    report.productList = ReadProductList();
    report.programFiles = FindProgramFilesFolder();
    if (!report.productList.listFile || !report.programFiles)
        return report;

    const std::vector<std::wstring> folders = SubfolderNames(*report.programFiles);
    report.otherProgramFiles = OtherProgramFilesFolder(*report.programFiles);
    const std::vector<std::wstring> otherFolders =
        report.otherProgramFiles ? SubfolderNames(*report.otherProgramFiles) : std::vector<std::wstring>();
    const std::vector<std::wstring>& listed = report.productList.listFile->listed;
    for (const std::wstring& sListed : listed)
    {
        CAdmissionTrace trace;
        CProductsReport::CListedProduct product{sListed, ListedNameProblem(sListed, trace), std::wstring(),
                                                std::wstring()};
        for (const std::wstring& sFolder : folders)
        {
            if (IsSameFolderName(sFolder, sListed))
                product.sFolder = sFolder;
        }
        // A short name opens a folder spelled otherwise.
        if (trace.folderOwnName)
            product.sFolder = *trace.folderOwnName;
        // Installed where a 64-bit program goes, most likely.
        for (const std::wstring& sFolder : otherFolders)
        {
            if (IsSameFolderName(sFolder, sListed))
                product.sOtherBitnessFolder = *report.otherProgramFiles + L"\\" + sFolder;
        }
        report.products.push_back(std::move(product));
    }
    // Admission compares exactly, so a folder spelled otherwise than every
    // listed name is not admitted, however close it comes.
    for (const std::wstring& sFolder : folders)
    {
        bool bListedExactly = false;
        const std::wstring* pCloseName = nullptr;
        for (const std::wstring& sListed : listed)
        {
            if (sFolder == sListed)
                bListedExactly = true;
            else if (ascii_text::EqualsNoCase(WithoutOuterBlanks(sFolder), WithoutOuterBlanks(sListed)))
                pCloseName = &sListed;
        }
        if (!bListedExactly && pCloseName != nullptr)
            report.lookAlikes.push_back({sFolder, *pCloseName});
    }
    return report;
}
} // namespace qmfetch
