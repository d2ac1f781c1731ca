/*
 * Feeds two tables of URLs through urlmon's parsing and combining and compares the answers with
 * recorded strings. Each rewrite row makes one check, through FindHandlerUrl. Each combine row
 * makes two, because CoInternetCombineUrl and CoInternetCombineIUri have separate expectations.
 * The functions ending in Got return either the quoted URL or a text naming the failed step with
 * its result code, so a failing call appears as a difference and the next row still runs.
 */
#include "tools/winchecks/UrlChecks.h"

#include <urlmon.h>

#include <vector>

#include "common/WinResources.h"
#include "tools/qmfetch/HandlerUrl.h"

namespace winchecks
{
namespace
{
struct CRewriteCase
{
    // Put before the quoted URL to form the check's name, so the report shows the input as well.
    const wchar_t* pszName;
    const wchar_t* pszUrl;
    // The URL moniker's display name under Wine 8: what Start receives.
    const wchar_t* pszExpected;
};

const CRewriteCase kRewriteCases[] = {
    {L"url.scheme-case", L"QuillMarsh://Product/index.html", L"quillmarsh://Product/index.html"},
    {L"url.host-case", L"quillmarsh://PrOdUcT/Index.HTML", L"quillmarsh://PrOdUcT/Index.HTML"},
    {L"url.blanks-at-ends", L"  quillmarsh://Product/index.html  ", L"quillmarsh://Product/index.html"},
    {L"url.blank-in-path", L"quillmarsh://Product/a b.html", L"quillmarsh://Product/a b.html"},
    {L"url.percent-20", L"quillmarsh://Product/a%20b.html", L"quillmarsh://Product/a%20b.html"},
    {L"url.percent-dots", L"quillmarsh://Product/%2e%2e/x.html", L"quillmarsh://Product/%2e%2e/x.html"},
    {L"url.zero-width-space", L"quillmarsh://Product/a\u200Bb.html", L"quillmarsh://Product/ab.html"},
    {L"url.tab-in-host", L"quillmarsh://Pro\tduct/x.html", L"quillmarsh://Product/x.html"},
    {L"url.backslash-after-host", L"quillmarsh://Product\\dir\\x.html", L"quillmarsh://Product\\dir\\x.html/"},
    {L"url.backslashes-in-path", L"quillmarsh://Product/dir\\sub\\x.html", L"quillmarsh://Product/dir\\sub\\x.html"},
    {L"url.backslash-scheme", L"quillmarsh:\\\\Product\\x.html", L"quillmarsh:\\\\Product\\x.html"},
    {L"url.dot-segments", L"quillmarsh://Product/a/./b/../c.html", L"quillmarsh://Product/a/c.html"},
    {L"url.dotdot-above-host", L"quillmarsh://Product/../Other/x.html", L"quillmarsh://Product/Other/x.html"},
    {L"url.dots-in-name", L"quillmarsh://Product/two..dots.js", L"quillmarsh://Product/two..dots.js"},
    {L"url.trailing-slash", L"quillmarsh://Product/dir/", L"quillmarsh://Product/dir/"},
    {L"url.trailing-slashes", L"quillmarsh://Product/dir//", L"quillmarsh://Product/dir//"},
    {L"url.no-path", L"quillmarsh://Product", L"quillmarsh://Product/"},
    {L"url.query-fragment", L"quillmarsh://Product/x.html?a=../b c#f g", L"quillmarsh://Product/x.html?a=../b c#f g"},
};

struct CCombineCase
{
    // Used twice, behind "combine-url." and behind "combine-iuri.".
    const wchar_t* pszName;
    const wchar_t* pszRelative;
    // Under Wine 8, from CoInternetCombineUrl and CoInternetCombineIUri.
    const wchar_t* pszExpectedUrl;
    // Kept apart from the other expectation because the two functions do not agree on every row.
    const wchar_t* pszExpectedIUri;
};

// A page two levels down, as a product's pages link to their neighbours.
constexpr wchar_t kBaseUrl[] = L"quillmarsh://Product/dir/page.html";

// All rows are resolved against kBaseUrl, so "../up.png" leaves dir and gives /up.png. The
// functions part ways in two rows: for "above-root" the first loses the path altogether while the
// second stops at the root with /x.png, and for "query" the first drops page.html while the second
// keeps it.
const CCombineCase kCombineCases[] = {
    {L"sibling", L"img.png", L"quillmarsh://Product/dir/img.png", L"quillmarsh://Product/dir/img.png"},
    {L"parent", L"../up.png", L"quillmarsh://Product/up.png", L"quillmarsh://Product/up.png"},
    {L"above-root", L"../../../x.png", L"quillmarsh://Product", L"quillmarsh://Product/x.png"},
    {L"root", L"/root.png", L"quillmarsh://Product/root.png", L"quillmarsh://Product/root.png"},
    {L"network-path", L"//Other/x.png", L"quillmarsh://Other/x.png", L"quillmarsh://Other/x.png"},
    {L"backslash", L"..\\b.png", L"quillmarsh://Product/b.png", L"quillmarsh://Product/b.png"},
    {L"blank", L"a b.png", L"quillmarsh://Product/dir/a b.png", L"quillmarsh://Product/dir/a b.png"},
    {L"query", L"?q=1", L"quillmarsh://Product/dir/?q=1", L"quillmarsh://Product/dir/page.html?q=1"},
    {L"fragment", L"#f", L"quillmarsh://Product/dir/page.html#f", L"quillmarsh://Product/dir/page.html#f"},
};

std::wstring RewriteGot(const std::wstring& sUrl)
{
    // Both failure and success are judged by hrResult; the URL is read only when it reports
    // success.
    const qmfetch::CHandlerUrl handlerUrl = qmfetch::FindHandlerUrl(sUrl);
    if (FAILED(handlerUrl.hrResult))
        return L"no moniker: " + ResultText(handlerUrl.hrResult);
    return Quoted(handlerUrl.sUrl);
}

std::wstring CombineUrlGot(const wchar_t* pszRelative)
{
    // INTERNET_MAX_URL_LENGTH: more than any URL of these cases.
    std::vector<wchar_t> result(2084, L'\0');
    // The call needs somewhere to put the length, but the result is read up to its terminator, so
    // the value goes unused.
    DWORD cchResult = 0;
    const HRESULT hr = ::CoInternetCombineUrl(kBaseUrl, pszRelative, 0, result.data(),
                                              static_cast<DWORD>(result.size()), &cchResult, 0);
    if (FAILED(hr))
        return L"failed: " + ResultText(hr);
    return Quoted(result.data());
}

std::wstring CombineIUriGot(const wchar_t* pszRelative)
{
    CUniqueInterface<IUri> pBase;
    CUniqueInterface<IUri> pRelative;
    HRESULT hr = ::CreateUri(kBaseUrl, Uri_CREATE_CANONICALIZE, 0, pBase.put());
    // Without Uri_CREATE_ALLOW_RELATIVE, CreateUri refuses text that has no scheme, such as
    // "img.png". The base is absolute and needs no such flag.
    if (SUCCEEDED(hr))
        hr = ::CreateUri(pszRelative, Uri_CREATE_ALLOW_RELATIVE | Uri_CREATE_CANONICALIZE, 0, pRelative.put());
    // One test covers both URIs, since the second is only created when the first succeeded.
    if (FAILED(hr))
        return L"no IUri: " + ResultText(hr);
    CUniqueInterface<IUri> pCombined;
    hr = ::CoInternetCombineIUri(pBase.get(), pRelative.get(), 0, pCombined.put(), 0);
    if (FAILED(hr))
        return L"failed: " + ResultText(hr);
    CUniqueBstr bstrUri;
    hr = pCombined.get()->GetAbsoluteUri(bstrUri.put());
    // The string is tested too, so that a success code without a string is never passed on to
    // Quoted.
    if (FAILED(hr) || !bstrUri)
        return L"no absolute URI: " + ResultText(hr);
    return Quoted(bstrUri.get());
}
} // namespace

void RunUrlChecks(CCheckRun& run)
{
    for (const CRewriteCase& rewrite : kRewriteCases)
        run.Compare(std::wstring(rewrite.pszName) + L" " + Quoted(rewrite.pszUrl), Quoted(rewrite.pszExpected),
                    RewriteGot(rewrite.pszUrl));
    for (const CCombineCase& combine : kCombineCases)
    {
        // Shared by both checks of a row, so their lines differ only in the prefix and are easy to
        // set side by side.
        const std::wstring sCase = std::wstring(combine.pszName) + L" " + Quoted(combine.pszRelative);
        run.Compare(L"combine-url." + sCase, Quoted(combine.pszExpectedUrl), CombineUrlGot(combine.pszRelative));
        run.Compare(L"combine-iuri." + sCase, Quoted(combine.pszExpectedIUri), CombineIUriGot(combine.pszRelative));
    }
}
} // namespace winchecks
