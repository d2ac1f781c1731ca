#include "tools/qmfetch/ExplainText.h"

#include <iterator>

#include "config/Registry.h"
#include "tools/qmfetch/ResultNames.h"

namespace qmfetch
{
namespace
{
constexpr std::size_t kLabelWidth = 16;

void AddLine(std::wstring& sText, const wchar_t* pszLabel, const std::wstring& sValue)
{
    std::wstring sLabel = std::wstring(pszLabel) + L":";
    sLabel.resize(sLabel.size() < kLabelWidth ? kLabelWidth : sLabel.size() + 1, L' ');
    sText += sLabel + sValue + L"\n";
}

// Quoted, so that blanks at either end show.
std::wstring Quoted(const std::wstring& sName)
{
    return L"\"" + sName + L"\"";
}

std::wstring QuotedList(const std::vector<std::wstring>& names)
{
    if (names.empty())
        return L"(none)";
    std::wstring sText;
    for (const std::wstring& sName : names)
        sText += (sText.empty() ? L"" : L", ") + Quoted(sName);
    return sText;
}

std::wstring CommonNameText(const CProductListTrace& list)
{
    const std::wstring sKey = std::wstring(L"HKLM\\SOFTWARE\\") + kToolbarFolder;
    if (list.bCommonNameFromRegistry)
        return Quoted(list.sCommonName) + L", from value \"" + kCommonValueName + L"\" of " + sKey;
    return Quoted(list.sCommonName) + L", the default: " + sKey + L" has no usable value \"" + kCommonValueName +
           L"\"";
}

void AddProductList(std::wstring& sText, const CProductListTrace& list)
{
    AddLine(sText, L"common name", CommonNameText(list));
    AddLine(sText, L"common files",
            list.commonFiles ? *list.commonFiles : L"(" + std::wstring(kCommonFilesVariable) + L" gives no usable folder)");
    if (!list.listFile)
        return;
    AddLine(sText, L"list path", list.listFile->sPath);
    AddLine(sText, L"list exists", list.listFile->bExists ? L"yes" : L"no");
    if (!list.listFile->bExists)
        return;
    AddLine(sText, L"list mutex", LockText(list.listFile->lock));
    if (list.listFile->lock == EFileLock::kHeld)
        AddLine(sText, L"listed", QuotedList(list.listFile->listed));
}
} // namespace

namespace
{
struct CLockEntry
{
    EFileLock lock;
    const wchar_t* pszId;
    const wchar_t* pszText;
};

const CLockEntry kLocks[] = {
    {EFileLock::kHeld, L"held", L"had, the list was read"},
    {EFileLock::kTimedOut, L"timed-out", L"held by a writer for the whole wait, nothing read"},
    {EFileLock::kAbandoned, L"abandoned", L"abandoned by a writer that ended mid-write, nothing read"},
    {EFileLock::kFailed, L"failed", L"could not be waited for, nothing read"},
};

const CLockEntry& LockEntryOf(EFileLock lock) noexcept
{
    for (const CLockEntry& entry : kLocks)
    {
        if (entry.lock == lock)
            return entry;
    }
    return kLocks[std::size(kLocks) - 1];
}
} // namespace

const wchar_t* LockText(EFileLock lock) noexcept
{
    return LockEntryOf(lock).pszText;
}

const wchar_t* LockId(EFileLock lock) noexcept
{
    return LockEntryOf(lock).pszId;
}

const wchar_t* ReasonId(ERequestReason reason) noexcept
{
    return RowOf(reason).pszId;
}

const wchar_t* ReasonMeaning(ERequestReason reason) noexcept
{
    return RowOf(reason).pszMeaning;
}

std::wstring ReasonTable()
{
    std::wstring sText;
    for (const CRequestReasonRow& row : kRequestReasons)
    {
        std::wstring sId = row.pszId;
        sId.resize(18, L' ');
        sText += L"  " + sId + HexCode(row.hrResult) + L"  " + row.pszMeaning + L"\n";
    }
    return sText;
}

std::wstring ExplainText(const std::optional<CRequestUrl>& url, const CRequestVerdict& verdict)
{
    std::wstring sText;
    AddLine(sText, L"url", url ? url->sUrl : L"(not copied: too long)");
    AddLine(sText, L"trimmed url", url ? url->sTrimmedUrl : std::wstring());
    AddLine(sText, L"request path", Quoted(url ? url->sRequestPath : std::wstring()));
    if (verdict.location)
    {
        const CContentLocationTrace& location = *verdict.location;
        AddLine(sText, L"program files", location.programFiles ? *location.programFiles : L"(not given by the shell)");
        AddLine(sText, L"content path", location.sContentPath.empty() ? L"(none)" : location.sContentPath);
    }
    if (verdict.admission)
    {
        AddLine(sText, L"product", Quoted(url->sProduct));
        if (verdict.admission->productList)
            AddProductList(sText, *verdict.admission->productList);
    }
    const bool bServed = verdict.reason == ERequestReason::kServed;
    AddLine(sText, L"verdict", bServed ? L"served" : L"refused");
    AddLine(sText, L"reason", std::wstring(ReasonId(verdict.reason)) + L": " + ReasonMeaning(verdict.reason));
    AddLine(sText, L"result", DescribeResult(verdict.hrResult));
    if (bServed)
    {
        AddLine(sText, L"content type", verdict.pszContentType != nullptr ? verdict.pszContentType : L"");
        AddLine(sText, L"size", std::to_wstring(verdict.content.dwSize) + L" bytes");
    }
    return sText;
}

std::wstring ProductsText(const CProductsReport& report)
{
    std::wstring sText;
    AddProductList(sText, report.productList);
    AddLine(sText, L"program files", report.programFiles ? *report.programFiles : L"(not given by the shell)");
    for (const CProductsReport::CListedProduct& product : report.products)
    {
        if (!product.bCanNameProduct)
            AddLine(sText, L"product",
                    Quoted(product.sName) + L": can never be served, it names no one folder under Program Files");
        else if (product.sFolder.empty())
            AddLine(sText, L"product", Quoted(product.sName) + L": NO FOLDER under Program Files, nothing to serve");
        else
            AddLine(sText, L"product", Quoted(product.sName) + L": folder " + *report.programFiles + L"\\" +
                                           product.sFolder);
    }
    for (const CProductsReport::CLookAlike& lookAlike : report.lookAlikes)
    {
        AddLine(sText, L"not listed",
                L"folder " + Quoted(lookAlike.sFolder) + L": a URL naming it is refused; the list has " +
                    Quoted(lookAlike.sListedName) + L" (letter case and blanks count)");
    }
    return sText;
}
} // namespace qmfetch
