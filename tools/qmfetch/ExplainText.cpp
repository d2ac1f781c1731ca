#include "tools/qmfetch/ExplainText.h"

#include <iterator>

#include "config/Registry.h"
#include "tools/qmfetch/ResultNames.h"
#include "tools/shared/Quoting.h"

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

using tools::Quoted;
using tools::QuotedList;

std::wstring CommonNameText(const CProductListTrace& list)
{
    const std::wstring sKey = std::wstring(L"HKLM\\SOFTWARE\\") + kToolbarFolder;
    if (list.bCommonNameFromRegistry)
        return Quoted(list.sCommonName) + L", from value \"" + kCommonValueName + L"\" of " + sKey;
    return Quoted(list.sCommonName) + L", the default: " + sKey + L" has no usable value \"" + kCommonValueName +
           L"\"";
}

void AddProductList(std::wstring& sText, const CProductListTrace& list, const CListDiagnosis* pListDiagnosis = nullptr)
{
    AddLine(sText, L"common name", CommonNameText(list));
    AddLine(sText, L"common files",
            list.commonFiles ? *list.commonFiles : L"(" + std::wstring(kCommonFilesVariable) + L" gives no usable folder)");
    if (list.commonFiles && !list.bCommonNameUsable)
        AddLine(sText, L"shared folder", L"(none: the common name names no one folder directly under Common Files)");
    if (list.sharedFolderOwnName)
        AddLine(sText, L"shared folder",
                list.sharedFolder + L" is the folder " + Quoted(*list.sharedFolderOwnName) +
                    L": the common name is another name of it, such as its short name; name it by its own name");
    if (!list.listFile)
        return;
    AddLine(sText, L"list path", list.listFile->sPath);
    AddLine(sText, L"list exists", list.listFile->bBound ? L"yes" : L"no");
    const bool bUnreadable = pListDiagnosis != nullptr && pListDiagnosis->state == EListRead::kUnreadable;
    if (list.listFile->bBound)
        AddLine(sText, L"list mutex", LockText(list.listFile->lock));
    if (bUnreadable)
        AddLine(sText, L"list read", L"no, it could not be read: " + pListDiagnosis->sWhy);
    if (!list.listFile->bBound)
        return;
    if (list.listFile->lock == EFileLock::kHeld && !bUnreadable)
        AddLine(sText, L"listed", QuotedList(list.listFile->listed));
    if (pListDiagnosis != nullptr && pListDiagnosis->state == EListRead::kListsNothing)
        AddLine(sText, L"list read", L"yes, and it lists nothing: " + pListDiagnosis->sWhy);
}

std::wstring ClassesKeyText(const std::wstring& sKey, const CClassesKeyPlaces& places)
{
    std::wstring sText = sKey + L": machine-wide " + (places.bMachine ? L"yes" : L"no") + L", per user " +
                         (places.bUser ? L"yes" : L"no");
    if (places.bMachineOtherView && !places.bMachine)
        sText += L", in the other registry view only";
    return sText;
}

// The steps urlmon takes to the handler, as far as they go.
void AddReachability(std::wstring& sText, const CDiagnosis& diagnosis)
{
    const CReachability& reach = diagnosis.reachability;
    if (FAILED(diagnosis.handlerUrl.hrResult))
    {
        AddLine(sText, L"reachable", L"no: urlmon makes no URL moniker of it");
        return;
    }
    if (!reach.sSchemeKey.empty())
        AddLine(sText, L"scheme key", ClassesKeyText(reach.sSchemeKey, reach.schemeKeyPlaces));
    if (reach.schemeClass)
        AddLine(sText, L"handler class",
                *reach.schemeClass + (reach.bOurClass ? L", this handler's" : L", not this handler's"));
    if (reach.serverPath)
    {
        std::wstring sServer = *reach.serverPath;
        if (!reach.bServerExists)
            sServer += L" (missing)";
        else if (reach.wServerMachine != 0)
            sServer += L" (" + MachineText(reach.wServerMachine) + L", this process is " + MachineText(kProcessMachine) +
                       L")";
        AddLine(sText, L"server file", sServer);
    }
    AddLine(sText, L"reachable", reach.bReachable ? L"yes" : L"no: " + reach.sWhy);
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
    {EFileLock::kHeld, L"held", L"had while the list was read"},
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

std::wstring ExplainText(const CExplanation& explanation)
{
    const std::optional<CRequestUrl>& url = explanation.url;
    const CRequestVerdict& verdict = explanation.verdict;
    const CDiagnosis& diagnosis = explanation.diagnosis;
    std::wstring sText;
    AddLine(sText, L"url", diagnosis.sGivenUrl);
    if (FAILED(diagnosis.handlerUrl.hrResult))
        AddLine(sText, L"handler url", L"(none: urlmon makes no URL moniker of it)");
    else if (diagnosis.handlerUrl.sUrl != diagnosis.sGivenUrl)
        AddLine(sText, L"handler url", diagnosis.handlerUrl.sUrl + L" (urlmon's rewrite: what the handler is given)");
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
            AddProductList(sText, *verdict.admission->productList, diagnosis.list ? &*diagnosis.list : nullptr);
        if (verdict.admission->folderOwnName && verdict.location && verdict.location->programFiles)
            AddLine(sText, L"product folder",
                    *verdict.location->programFiles + L"\\" + *verdict.admission->folderOwnName +
                        (*verdict.admission->folderOwnName == url->sProduct ? L"" : L" (its own name)"));
    }
    AddReachability(sText, diagnosis);
    const EOutcome outcome = OutcomeOf(verdict, diagnosis);
    const bool bServed = outcome == EOutcome::kServed;
    if (outcome == EOutcome::kNotReached)
        AddLine(sText, L"verdict", std::wstring(L"not reached: urlmon does not hand the URL to this handler; the handler "
                                                L"itself would have ") +
                                       (verdict.reason == ERequestReason::kServed ? L"served it" : L"refused it"));
    else
        AddLine(sText, L"verdict", bServed ? L"served" : L"refused");
    AddLine(sText, L"reason", std::wstring(ReasonId(verdict.reason)) + L": " + ReasonMeaning(verdict.reason));
    for (const std::wstring& sNearMiss : diagnosis.nearMisses)
        AddLine(sText, L"near miss", sNearMiss);
    AddLine(sText, L"result", DescribeResult(FetchResult(verdict, diagnosis)));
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
        if (product.refusal == ERequestReason::kNotAProduct)
            AddLine(sText, L"product",
                    Quoted(product.sName) + L": can never be served, it names no one folder under Program Files");
        else if (product.refusal != ERequestReason::kServed)
            AddLine(sText, L"product",
                    Quoted(product.sName) + L": can never be served (" + ReasonId(product.refusal) + L": " +
                        ReasonMeaning(product.refusal) + L")" +
                        (product.sFolder.empty() ? L"" : L"; the folder it opens is " + Quoted(product.sFolder)));
        else if (product.sFolder.empty())
            AddLine(sText, L"product",
                    Quoted(product.sName) + L": NO FOLDER in " + *report.programFiles + L", nothing to serve" +
                        (product.sOtherBitnessFolder.empty()
                             ? L""
                             : L"; " + product.sOtherBitnessFolder +
                                   L" lies in the Program Files of 64-bit programs, which the handler does not serve "
                                   L"from"));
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
