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
} // namespace

std::string ExplainJson(const std::optional<CRequestUrl>& url, const CRequestVerdict& verdict)
{
    const bool bServed = verdict.reason == ERequestReason::kServed;
    json object = json::object();
    object["url"] = Text(url ? url->sUrl : std::wstring());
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
            object["listExists"] = list.listFile->bExists;
            if (list.listFile->bExists)
                object["listLock"] = Text(LockId(list.listFile->lock));
            // Names only from a list that was read.
            if (!list.listFile->bExists || list.listFile->lock == EFileLock::kHeld)
            {
                json listed = json::array();
                for (const std::wstring& sName : list.listFile->listed)
                    listed.push_back(Text(sName));
                object["listed"] = std::move(listed);
            }
        }
    }

    object["verdict"] = bServed ? "served" : "refused";
    object["reason"] = Text(ReasonId(verdict.reason));
    object["result"] = Text(HexCode(verdict.hrResult));
    const std::wstring sResultName = ResultName(verdict.hrResult);
    object["resultName"] = sResultName.empty() ? json(nullptr) : Text(sResultName);
    if (bServed)
    {
        object["contentType"] = Text(verdict.pszContentType != nullptr ? verdict.pszContentType : L"");
        object["size"] = verdict.content.dwSize;
    }
    // Every text is valid UTF-8: the conversion turns half of a surrogate
    // pair into U+FFFD.
    return object.dump(2) + "\n";
}
} // namespace qmfetch
