#include "tools/qmfetch/ExplainText.h"

#include <iterator>

#include "config/Registry.h"
#include "tools/qmfetch/ResultNames.h"

namespace qmfetch
{
namespace
{
struct CReasonEntry
{
    ERequestReason reason;
    const wchar_t* pszId;
    const wchar_t* pszMeaning;
};

// In the order of kAllRequestReasons.
const CReasonEntry kReasons[] = {
    {ERequestReason::kServed, L"served", L"the file is served"},
    {ERequestReason::kParentReference, L"parent-reference", L"\"..\" in the request path or the content path"},
    {ERequestReason::kPathTooLong, L"path-too-long", L"the content path is too long to be opened"},
    {ERequestReason::kNoProgramFiles, L"no-program-files", L"the shell gives no Program Files folder"},
    {ERequestReason::kNoCommonFiles, L"no-common-files", L"no usable Common Files folder in the environment"},
    {ERequestReason::kListMissing, L"list-missing", L"no InstalledProducts.ini in the shared folder"},
    {ERequestReason::kNotListed, L"not-listed", L"the product is not listed in \"dependencies\""},
    {ERequestReason::kNotAProduct, L"not-a-product", L"not one folder name under Program Files"},
    {ERequestReason::kDeviceName, L"device-name", L"the last name is a device (NUL, com1.js)"},
    {ERequestReason::kNotAFile, L"not-a-file", L"not a file on disk (a folder, pipe or device)"},
    {ERequestReason::kNotFound, L"not-found", L"no file can be opened at the content path"},
    {ERequestReason::kOutOfMemory, L"out-of-memory", L"the file does not fit in memory"},
    {ERequestReason::kReadError, L"read-error", L"the file could not be read"},
    {ERequestReason::kUrlTooLong, L"url-too-long", L"a URL longer than 32,767 characters"},
    {ERequestReason::kListBusy, L"list-busy", L"a writer held the list's mutex for 100 ms"},
    {ERequestReason::kListAbandoned, L"list-abandoned", L"a writer ended holding the list's mutex"},
};
static_assert(std::size(kReasons) == std::size(kAllRequestReasons), "a reason without an id");

const CReasonEntry& EntryOf(ERequestReason reason) noexcept
{
    for (const CReasonEntry& entry : kReasons)
    {
        if (entry.reason == reason)
            return entry;
    }
    return kReasons[std::size(kReasons) - 1];
}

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
    return EntryOf(reason).pszId;
}

const wchar_t* ReasonMeaning(ERequestReason reason) noexcept
{
    return EntryOf(reason).pszMeaning;
}

std::wstring ReasonTable()
{
    std::wstring sText;
    for (const CReasonEntry& entry : kReasons)
    {
        std::wstring sId = entry.pszId;
        sId.resize(18, L' ');
        sText += L"  " + sId + HexCode(RequestResult(entry.reason)) + L"  " + entry.pszMeaning + L"\n";
    }
    return sText;
}

std::wstring ExplainText(const CRequestVerdict& verdict)
{
    std::wstring sText;
    AddLine(sText, L"url", verdict.reason == ERequestReason::kUrlTooLong ? L"(not copied: too long)" : verdict.sUrl);
    AddLine(sText, L"trimmed url", verdict.sTrimmedUrl);
    AddLine(sText, L"request path", Quoted(verdict.sRequestPath));
    if (verdict.location)
    {
        const CContentLocationTrace& location = *verdict.location;
        AddLine(sText, L"program files", location.programFiles ? *location.programFiles : L"(not given by the shell)");
        AddLine(sText, L"content path", location.sContentPath.empty() ? L"(none)" : location.sContentPath);
    }
    if (verdict.admission)
    {
        AddLine(sText, L"product", Quoted(verdict.admission->sProduct));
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
        AddLine(sText, L"size", std::to_wstring(verdict.dwSize) + L" bytes");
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
