#include "tools/qmfetch/CheckText.h"

#include <iterator>

#include "tools/qmfetch/ExplainText.h"
#include "tools/qmfetch/ResultNames.h"
#include "tools/shared/Quoting.h"

namespace qmfetch
{
namespace
{
constexpr std::size_t kStateWidth = 13;

struct CStateEntry
{
    ECheckState state;
    const wchar_t* pszText;
};

// In the order of the closing count.
const CStateEntry kStates[] = {
    {ECheckState::kServed, L"served"},         {ECheckState::kRefused, L"refused"},
    {ECheckState::kNotReached, L"not reached"}, {ECheckState::kFailed, L"failed"},
    {ECheckState::kBadLink, L"bad link"},       {ECheckState::kNotChecked, L"not checked"},
};

std::wstring Details(const CCheckedResource& resource)
{
    switch (resource.state)
    {
    case ECheckState::kServed:
    {
        // A served file may still come close to a mistake (HELP.JS served
        // as text/html).
        std::wstring sText = resource.fetch.sContentType;
        if (resource.explanation)
        {
            for (const std::wstring& sNearMiss : resource.explanation->diagnosis.nearMisses)
                sText += L"; near miss: " + sNearMiss;
        }
        return sText;
    }
    case ECheckState::kRefused:
    {
        const CExplanation& explanation = *resource.explanation;
        std::wstring sText = std::wstring(ReasonId(explanation.verdict.reason)) + L"  " +
                             HexCode(resource.fetch.hrResult);
        for (const std::wstring& sNearMiss : explanation.diagnosis.nearMisses)
            sText += L"; near miss: " + sNearMiss;
        return sText;
    }
    case ECheckState::kNotReached:
    {
        const CDiagnosis& diagnosis = resource.explanation->diagnosis;
        return FAILED(diagnosis.handlerUrl.hrResult) ? L"urlmon makes no URL moniker of it"
                                                     : diagnosis.reachability.sWhy;
    }
    case ECheckState::kFailed:
        return L"the handler serves it, the fetch got " + DescribeResult(resource.fetch.hrResult);
    case ECheckState::kBadLink:
        return L"urlmon cannot resolve it: " + DescribeResult(resource.hrResolve);
    case ECheckState::kNotChecked:
        break;
    }
    return resource.bPlaceInDocument ? L"a place in the same document" : L"another scheme (" + resource.sScheme + L":)";
}
} // namespace

const wchar_t* CheckStateText(ECheckState state) noexcept
{
    for (const CStateEntry& entry : kStates)
    {
        if (entry.state == state)
            return entry.pszText;
    }
    return kStates[std::size(kStates) - 1].pszText;
}

std::wstring CheckLine(const CCheckedResource& resource)
{
    std::wstring sLine = CheckStateText(resource.state);
    sLine.resize(kStateWidth, L' ');
    // A fragment alone, or a link that cannot be resolved, shows as written.
    const bool bAsWritten = resource.state == ECheckState::kBadLink || resource.bPlaceInDocument;
    sLine += bAsWritten ? tools::Quoted(resource.sLink) : resource.sUrl;
    return sLine + L"  " + Details(resource);
}

std::wstring CheckText(const std::vector<CCheckedResource>& resources)
{
    std::wstring sText;
    for (const CCheckedResource& resource : resources)
        sText += CheckLine(resource) + L"\n";
    std::wstring sCount;
    for (const CStateEntry& entry : kStates)
    {
        std::size_t nCount = 0;
        for (const CCheckedResource& resource : resources)
            nCount += resource.state == entry.state ? 1 : 0;
        if (nCount != 0 || entry.state == ECheckState::kServed)
            sCount += (sCount.empty() ? L"" : L", ") + std::to_wstring(nCount) + L" " + entry.pszText;
    }
    return sText + L"checked: " + sCount + L"\n";
}
} // namespace qmfetch
