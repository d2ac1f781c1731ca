// What --products finds: where the product list is read from, what it lists,
// and which of the listed products have a folder under Program Files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/RequestVerdict.h"

namespace qmfetch
{
// What --products found: the list and, for each listed name, its folder.
struct CProductsReport
{
    CProductListTrace productList;
    // Absent when the shell does not give the folder.
    std::optional<std::wstring> programFiles;
    // The Program Files of 64-bit programs, when it is another folder.
    std::optional<std::wstring> otherProgramFiles;

    struct CListedProduct
    {
        std::wstring sName;
        // kServed, or why admission refuses every request for the name
        // whatever the list says: it names no one folder under Program
        // Files (".", ".\", "a:b"), holds "..", is another name of a folder
        // (a short name) or names a folder that holds the list.
        ERequestReason refusal = ERequestReason::kServed;
        // The folder's own name, which may differ in letter case; empty when
        // Program Files has no such folder.
        std::wstring sFolder;
        // The path of a folder of that name in the Program Files of 64-bit
        // programs, which the handler does not serve from; empty when there
        // is none.
        std::wstring sOtherBitnessFolder;
    };
    std::vector<CListedProduct> products;

    // A folder under Program Files whose name differs from a listed name
    // only in letter case or surrounding blanks: most likely the product
    // that was meant, though a URL that names the folder is not admitted.
    struct CLookAlike
    {
        std::wstring sFolder;
        std::wstring sListedName;
    };
    std::vector<CLookAlike> lookAlikes;
};

// Reads the list as admission does and looks at the folders of Program
// Files, as this process sees them.
CProductsReport GatherProducts();
} // namespace qmfetch
