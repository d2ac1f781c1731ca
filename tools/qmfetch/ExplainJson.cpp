#include "tools/qmfetch/ExplainJson.h"

#include <nlohmann/json.hpp>

#include "tools/qmfetch/ExplainText.h"
#include "tools/qmfetch/Report.h"
#include "tools/qmfetch/ResultNames.h"

namespace qmfetch
{
namespace
{
// Keys in the order of the steps, as a reader goes through them.
using json = nlohmann::ordered_json;

json Text(const std::wstring& sText)
{
    return json(ToUtf8(sText));
}

json OptionalText(const std::optional<std::wstring>& text)
{
    return text ? Text(*text) : json(nullptr);
}

json KeyPlaces(const std::wstring& sKey, const CClassesKeyPlaces& places)
{
    return json{{"key", Text(sKey)},
                {"machineWide", places.bMachine},
                {"perUser", places.bUser},
                {"otherView", places.bMachineOtherView}};
}

json Reachability(const CReachability& reach)
{
    json object = json::object();
    object["scheme"] = Text(reach.sScheme);
    object["schemeKey"] = reach.sSchemeKey.empty() ? json(nullptr) : KeyPlaces(reach.sSchemeKey, reach.schemeKeyPlaces);
    object["class"] = OptionalText(reach.schemeClass);
    object["ourClass"] = reach.bOurClass;
    object["classKey"] = reach.sClassKey.empty() ? json(nullptr) : KeyPlaces(reach.sClassKey, reach.classKeyPlaces);
    object["serverPath"] = OptionalText(reach.serverPath);
    object["serverExists"] = reach.bServerExists;
    object["serverBitness"] = reach.wServerMachine == 0 ? json(nullptr) : Text(MachineText(reach.wServerMachine));
    object["why"] = reach.bReachable ? json(nullptr) : Text(reach.sWhy);
    return object;
}

void AddDiagnosis(json& object, const CDiagnosis& diagnosis)
{
    const bool bMoniker = SUCCEEDED(diagnosis.handlerUrl.hrResult);
    object["reachable"] = bMoniker && diagnosis.reachability.bReachable;
    object["reachability"] = bMoniker ? Reachability(diagnosis.reachability) : json(nullptr);
    object["listRead"] = nullptr;
    if (diagnosis.list)
    {
        object["listRead"] = json{{"state", Text(ListReadId(diagnosis.list->state))},
                                  {"why", diagnosis.list->sWhy.empty() ? json(nullptr) : Text(diagnosis.list->sWhy)}};
        // A list that could not be read lists no names, not even none.
        if (diagnosis.list->state == EListRead::kUnreadable)
            object["listed"] = nullptr;
    }
    json nearMisses = json::array();
    for (const std::wstring& sNearMiss : diagnosis.nearMisses)
        nearMisses.push_back(Text(sNearMiss));
    object["nearMisses"] = std::move(nearMisses);
}
} // namespace

std::string ExplainJson(const CExplanation& explanation)
{
    const std::optional<CRequestUrl>& url = explanation.url;
    const CRequestVerdict& verdict = explanation.verdict;
    const CDiagnosis& diagnosis = explanation.diagnosis;
    json object = json::object();
    object["url"] = Text(diagnosis.sGivenUrl);
    object["handlerUrl"] = SUCCEEDED(diagnosis.handlerUrl.hrResult) ? Text(diagnosis.handlerUrl.sUrl) : json(nullptr);
    object["trimmedUrl"] = Text(url ? url->sTrimmedUrl : std::wstring());
    object["requestPath"] = Text(url ? url->sRequestPath : std::wstring());

    object["programFiles"] = nullptr;
    object["contentPath"] = nullptr;
    if (verdict.location)
    {
        object["programFiles"] = OptionalText(verdict.location->programFiles);
        if (!verdict.location->sContentPath.empty())
            object["contentPath"] = Text(verdict.location->sContentPath);
    }

    for (const char* pszKey : {"product", "commonName", "commonNameSource", "commonFiles", "listPath", "listExists",
                               "listLock", "listed"})
        object[pszKey] = nullptr;
    if (verdict.admission)
        object["product"] = Text(url->sProduct);
    if (verdict.admission && verdict.admission->productList)
    {
        const CProductListTrace& list = *verdict.admission->productList;
        object["commonName"] = Text(list.sCommonName);
        object["commonNameSource"] = list.bCommonNameFromRegistry ? "registry" : "default";
        object["commonFiles"] = OptionalText(list.commonFiles);
        if (list.listFile)
        {
            object["listPath"] = Text(list.listFile->sPath);
            object["listExists"] = list.listFile->bBound;
            if (list.listFile->bBound)
                object["listLock"] = Text(LockId(list.listFile->lock));
            // Names only from a list that was read.
            if (!list.listFile->bBound || list.listFile->lock == EFileLock::kHeld)
            {
                json listed = json::array();
                for (const std::wstring& sName : list.listFile->listed)
                    listed.push_back(Text(sName));
                object["listed"] = std::move(listed);
            }
        }
    }

    AddDiagnosis(object, diagnosis);
    const EOutcome outcome = OutcomeOf(verdict, diagnosis);
    object["verdict"] = outcome == EOutcome::kServed ? "served" : outcome == EOutcome::kRefused ? "refused" : "unreachable";
    object["reason"] = Text(ReasonId(verdict.reason));
    const HRESULT hrResult = FetchResult(verdict, diagnosis);
    object["result"] = Text(HexCode(hrResult));
    const std::wstring sResultName = ResultName(hrResult);
    object["resultName"] = sResultName.empty() ? json(nullptr) : Text(sResultName);
    object["handlerResult"] = Text(HexCode(verdict.hrResult));
    if (outcome == EOutcome::kServed)
    {
        object["contentType"] = Text(verdict.pszContentType != nullptr ? verdict.pszContentType : L"");
        object["size"] = verdict.content.dwSize;
    }
    // Every text is valid UTF-8: the conversion turns half of a surrogate
    // pair into U+FFFD.
    return object.dump(2) + "\n";
}
} // namespace qmfetch
