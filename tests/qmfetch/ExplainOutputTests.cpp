// The two forms of a verdict that --explain prints: every reason has its
// own id, docs/product-authors.md documents the table as it is, a step that was not reached is left out (null in JSON),
// and any text, however hostile, comes out as valid JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TestPaths.h"
#include "tools/qmfetch/ExplainJson.h"
#include "tools/qmfetch/ExplainText.h"
#include "tools/qmfetch/NearMisses.h"
#include "tools/qmfetch/ResultNames.h"

namespace
{
using nlohmann::json;

// A diagnosis of a URL that urlmon hands on unchanged to a handler it reaches.
qmfetch::CDiagnosis Reached(const std::wstring& sUrl)
{
    qmfetch::CDiagnosis diagnosis;
    // The given URL and the handler's URL are one string here, and then the text has no "handler
    // url:" line. The rewrite test changes sGivenUrl alone to bring that line back.
    diagnosis.sGivenUrl = sUrl;
    diagnosis.handlerUrl = qmfetch::CHandlerUrl{S_OK, sUrl, L"quillmarsh"};
    diagnosis.reachability.bReachable = true;
    return diagnosis;
}

// Explanations of a URL that urlmon hands on to this handler as it is.
qmfetch::CExplanation RefusedAtTheParentReference()
{
    qmfetch::CExplanation explained;
    explained.url = CRequestUrl{L"quillmarsh://P/a..b", L"quillmarsh://P/a..b", L"P/a..b", L"P"};
    explained.diagnosis = Reached(explained.url->sUrl);
    CRequestVerdict& verdict = explained.verdict;
    // Only the location is filled in: admission stays empty, so the product and list keys have
    // nothing to show. They come out as null in the JSON and have no line in the text.
    verdict.location = CContentLocationTrace{std::wstring(L"C:\\PF"), L"C:\\PF//P/a..b"};
    verdict.reason = ERequestReason::kParentReference;
    verdict.hrResult = INET_E_INVALID_URL;
    return explained;
}

// Builds a request that ends in S_OK, with the given names as the entries of the list file. Tests
// of a failure start from it too and overwrite the reason, the result or the lock, so a change
// here reaches them as well.
qmfetch::CExplanation Served(const std::vector<std::wstring>& listed)
{
    qmfetch::CExplanation explained;
    explained.url = CRequestUrl{L"quillmarsh://P/x.js/", L"quillmarsh://P/x.js", L"P/x.js", L"P"};
    explained.diagnosis = Reached(explained.url->sUrl);
    CRequestVerdict& verdict = explained.verdict;
    verdict.location = CContentLocationTrace{std::wstring(L"C:\\PF"), L"C:\\PF//P/x.js"};
    // The steps nested here are optionals that count as reached once they hold a value. admission
    // has to exist before productList, since one lives inside the other, and the busy case below
    // dereferences the chain without a check.
    CAdmissionTrace& admission = verdict.admission.emplace();
    CProductListTrace& list = admission.productList.emplace();
    list.sCommonName = L"Shared";
    list.bCommonNameFromRegistry = true;
    list.commonFiles = L"C:\\CF";
    list.listFile = CListFileTrace{L"C:\\CF\\Shared\\InstalledProducts.ini", true, true, 0, listed, EFileLock::kHeld};
    verdict.reason = ERequestReason::kServed;
    verdict.hrResult = S_OK;
    verdict.pszContentType = L"text/javascript";
    verdict.content.dwSize = 1234;
    return explained;
}

std::string Json(const qmfetch::CExplanation& explained)
{
    return qmfetch::ExplainJson(explained);
}

std::string Text(const qmfetch::CExplanation& explained)
{
    return testpaths::Narrow(qmfetch::ExplainText(explained));
}

// The explanation with another diagnosis.
std::string JsonWith(qmfetch::CExplanation& explained, const qmfetch::CDiagnosis& diagnosis)
{
    // The diagnosis stays in the caller's object after the call. Tests reuse one explanation for
    // several diagnoses, which works because the whole member is replaced each time.
    explained.diagnosis = diagnosis;
    return Json(explained);
}

std::string TextWith(qmfetch::CExplanation& explained, const qmfetch::CDiagnosis& diagnosis)
{
    explained.diagnosis = diagnosis;
    return Text(explained);
}

// Ids are what scripts rely on: each one its own, in lower case words, and
// what qmfetch prints is the table's.
TEST(ExplainOutput, EveryReasonHasAnIdOfItsOwnAndAMeaning)
{
    std::set<std::wstring> ids;
    for (const CRequestReasonRow& row : kRequestReasons)
    {
        const std::wstring sId = row.pszId;
        EXPECT_TRUE(ids.insert(sId).second) << "a second " << testpaths::Narrow(sId);
        EXPECT_EQ(std::wstring::npos, sId.find_first_not_of(L"abcdefghijklmnopqrstuvwxyz-")) << testpaths::Narrow(sId);
        // The lookup goes from the reason back to its row. Two rows with the same reason would
        // fail here, because ReasonId can give back only one of their two different ids.
        EXPECT_EQ(sId, qmfetch::ReasonId(row.reason));
        EXPECT_STREQ(row.pszMeaning, qmfetch::ReasonMeaning(row.reason));
        EXPECT_NE(L'\0', *row.pszMeaning) << testpaths::Narrow(sId);
    }
}

// The table of reasons for product authors is the table of the code, row for row.
TEST(ExplainOutput, TheAuthorsTableOfReasonsIsTheCodesTable)
{
    // Binary mode keeps a carriage return at the end of the line that getline returns, so a page
    // stored with CR LF line ends fails the comparison with sExpected.
    std::ifstream page(QM_SOURCE_DIR "/docs/product-authors.md", std::ios::binary);
    ASSERT_TRUE(page) << QM_SOURCE_DIR "/docs/product-authors.md";
    std::vector<std::string> rows;
    std::string sLine;
    while (std::getline(page, sLine))
    {
        // rfind with position 0 tests the start of the line only. Asking for a hexadecimal code in
        // a later column keeps out rows of other tables that begin in the same way.
        if (sLine.rfind("| `", 0) == 0 && sLine.find(" | 0x") != std::string::npos)
            rows.push_back(sLine);
    }
    // Has to stop the test when the counts differ: the loop runs over the page's rows and uses the
    // same index in kRequestReasons, so one row too many would read past its end.
    ASSERT_EQ(std::size(kRequestReasons), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const CRequestReasonRow& row = kRequestReasons[i];
        // The page carries pszDescription, a field apart from the pszMeaning checked in the test
        // above. Rows are compared by position, so reordering the table means reordering the page.
        const std::string sExpected = "| `" + testpaths::Narrow(row.pszId) + "` | " +
                                      testpaths::Narrow(qmfetch::HexCode(row.hrResult)) + " | " +
                                      testpaths::Narrow(row.pszDescription) + " |";
        EXPECT_EQ(sExpected, rows[i]);
    }
}

TEST(ExplainOutput, JsonLeavesOutWhatWasNotReached)
{
    const json refused = json::parse(Json(RefusedAtTheParentReference()));

    EXPECT_EQ("refused", refused["verdict"]);
    EXPECT_EQ("parent-reference", refused["reason"]);
    EXPECT_EQ("0x800C0002", refused["result"]);
    EXPECT_EQ("INET_E_INVALID_URL", refused["resultName"]);
    EXPECT_EQ("C:\\PF//P/a..b", refused["contentPath"]);
    // These keys stay in the object with the value null, so a script can look them up without
    // asking first whether they exist. contentType and size, further down, are missing altogether
    // instead.
    for (const char* pszKey : {"product", "commonName", "commonNameSource", "commonFiles", "listPath", "listExists",
                               "listed"})
    {
        // Comes before the lookup because operator[] on a const json object has undefined
        // behaviour for a key it does not hold.
        ASSERT_TRUE(refused.contains(pszKey)) << pszKey;
        EXPECT_TRUE(refused[pszKey].is_null()) << pszKey;
    }
    EXPECT_FALSE(refused.contains("contentType"));
    EXPECT_FALSE(refused.contains("size"));

    const json served = json::parse(Json(Served({L"P", L"Q"})));
    EXPECT_EQ("served", served["verdict"]);
    EXPECT_EQ("0x00000000", served["result"]);
    EXPECT_EQ("registry", served["commonNameSource"]);
    EXPECT_EQ(true, served["listExists"]);
    EXPECT_EQ(json::array({"P", "Q"}), served["listed"]);
    EXPECT_EQ("text/javascript", served["contentType"]);
    EXPECT_EQ(1234, served["size"]);
    EXPECT_EQ("held", served["listLock"]);

    // A list whose mutex could not be had was not read: no names, not even
    // an empty list of them.
    qmfetch::CExplanation busy = Served({});
    // The names were already empty in this explanation, so the lock state and the reason are all
    // that tells a list that was not read from one that was read and is empty.
    busy.verdict.admission->productList->listFile->lock = EFileLock::kTimedOut;
    busy.verdict.reason = ERequestReason::kListBusy;
    busy.verdict.hrResult = INET_E_RESOURCE_NOT_FOUND;
    const json busyJson = json::parse(Json(busy));
    EXPECT_EQ("timed-out", busyJson["listLock"]);
    EXPECT_TRUE(busyJson["listed"].is_null());
    const std::string sBusyText = Text(busy);
    EXPECT_EQ(std::string::npos, sBusyText.find("listed:")) << sBusyText;
    EXPECT_NE(std::string::npos, sBusyText.find("\nlist mutex:     held by a writer for the whole wait")) << sBusyText;
}

TEST(ExplainOutput, JsonCarriesAnyNameIntact)
{
    // The quote, the backslash and controls below U+0020 cannot stand in a JSON string as they
    // are. U+1F600 takes two UTF-16 units that have to be joined, and the empty name must still
    // take its place in the array.
    const std::vector<std::wstring> names = {L"say \"hi\"", L"back\\slash", L"Gr\u00fc\u00dfe \u2713 \U0001F600",
                                             L"tab\tnew\nline\u0001\u001f\u007f", L""};
    qmfetch::CExplanation explained = Served(names);
    explained.url->sUrl = L"quillmarsh://" + names[0] + names[1] + names[2] + names[3];
    // Has to follow the change of sUrl: Served made its diagnosis from the old URL, and "url" in
    // the JSON is the diagnosis's sGivenUrl.
    explained.diagnosis = Reached(explained.url->sUrl);

    const json parsed = json::parse(Json(explained));

    EXPECT_EQ(testpaths::Narrow(explained.url->sUrl), parsed["url"]);
    ASSERT_EQ(names.size(), parsed["listed"].size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(testpaths::Narrow(names[i]), parsed["listed"][i]) << i;
}

TEST(ExplainOutput, JsonReplacesAHalfOfASurrogatePair)
{
    const std::string sJson = Json(Served({std::wstring(L"a") + L'\xD800' + L"b"}));

    // U+FFFD, the replacement character, in its place.
    EXPECT_EQ("a\xEF\xBF\xBD" "b", json::parse(sJson)["listed"][0]);
}

TEST(ExplainOutput, TextStopsWhereTheDecisionStopped)
{
    const std::string sRefused = Text(RefusedAtTheParentReference());
    const std::string sServed = Text(Served({L" P"}));

    // The line ends on both sides pin a whole line. The searches that expect nothing leave them
    // out and so cover the label anywhere in the text.
    EXPECT_NE(std::string::npos, sRefused.find("\ncontent path:   C:\\PF//P/a..b\n")) << sRefused;
    EXPECT_NE(std::string::npos, sRefused.find("\nreason:         parent-reference: ")) << sRefused;
    EXPECT_EQ(std::string::npos, sRefused.find("product:")) << sRefused;
    EXPECT_EQ(std::string::npos, sRefused.find("content type:")) << sRefused;

    EXPECT_NE(std::string::npos, sServed.find("\ncommon name:    \"Shared\", from value \"Common\" of "
                                              "HKLM\\SOFTWARE\\Tavrin Toolbar\n"))
        << sServed;
    // Quoted, so that a blank shows.
    EXPECT_NE(std::string::npos, sServed.find("\nlisted:         \" P\"\n")) << sServed;
    EXPECT_NE(std::string::npos, sServed.find("\nsize:           1234 bytes\n")) << sServed;
}

TEST(ExplainOutput, AnUnreachedHandlerGivesWhatAFetchGetsNotItsOwnVerdict)
{
    qmfetch::CExplanation served = Served({L"P"});
    qmfetch::CDiagnosis diagnosis = Reached(served.url->sUrl);
    diagnosis.reachability.bReachable = false;
    // The code a fetch ends with when the handler is not reached. It becomes "result" in the JSON,
    // 0x800401E4, while the handler's own S_OK goes to "handlerResult" and "reason" still says
    // "served".
    diagnosis.reachability.hrFetch = MK_E_SYNTAX;
    diagnosis.reachability.sWhy = L"the scheme is not registered";

    const json parsed = json::parse(JsonWith(served, diagnosis));
    const std::string sText = TextWith(served, diagnosis);

    EXPECT_EQ("unreachable", parsed["verdict"]);
    EXPECT_EQ(false, parsed["reachable"]);
    EXPECT_EQ("served", parsed["reason"]);
    EXPECT_EQ("0x800401E4", parsed["result"]);
    EXPECT_EQ("MK_E_SYNTAX", parsed["resultName"]);
    EXPECT_EQ("0x00000000", parsed["handlerResult"]);
    EXPECT_EQ("the scheme is not registered", parsed["reachability"]["why"]);
    // The verdict still holds 1234 bytes and text/javascript, but a fetch would get neither, so
    // both keys go. The same explanation shows its size again below, once the diagnosis says
    // reached.
    EXPECT_FALSE(parsed.contains("size"));
    EXPECT_FALSE(parsed.contains("contentType"));
    EXPECT_NE(std::string::npos, sText.find("\nreachable:      no: the scheme is not registered\n")) << sText;
    EXPECT_NE(std::string::npos, sText.find("\nverdict:        not reached: ")) << sText;
    EXPECT_NE(std::string::npos, sText.find("\nresult:         0x800401E4 MK_E_SYNTAX")) << sText;
    EXPECT_EQ(std::string::npos, sText.find("\nsize:")) << sText;

    // Reached, the handler's verdict stands.
    const qmfetch::CDiagnosis reached = Reached(served.url->sUrl);
    EXPECT_EQ(S_OK, qmfetch::FetchResult(served.verdict, reached));
    EXPECT_EQ(qmfetch::EOutcome::kServed, qmfetch::OutcomeOf(served.verdict, reached));
    EXPECT_EQ(1234, json::parse(JsonWith(served, reached))["size"]);
}

TEST(ExplainOutput, AUrlWithoutAMonikerIsNeverHandedToTheHandler)
{
    qmfetch::CExplanation served = Served({L"P"});
    qmfetch::CDiagnosis diagnosis = Reached(served.url->sUrl);
    // bReachable is still true from Reached and hrFetch is not set here, so the failed handler URL
    // alone must decide: reachable becomes false, and its code, E_INVALIDARG or 0x80070057,
    // becomes the result.
    diagnosis.handlerUrl = qmfetch::CHandlerUrl{E_INVALIDARG, L"", L""};

    const json parsed = json::parse(JsonWith(served, diagnosis));

    EXPECT_TRUE(parsed["handlerUrl"].is_null());
    EXPECT_EQ(false, parsed["reachable"]);
    EXPECT_EQ("unreachable", parsed["verdict"]);
    EXPECT_EQ("0x80070057", parsed["result"]);
}

TEST(ExplainOutput, TheHandlerUrlShowsOnlyWhenUrlmonRewroteTheUrl)
{
    qmfetch::CExplanation served = Served({L"P"});
    qmfetch::CDiagnosis same = Reached(served.url->sUrl);
    qmfetch::CDiagnosis rewritten = Reached(served.url->sUrl);
    rewritten.sGivenUrl = L"quillmarsh://P/a/../x.js/";

    const std::string sSame = TextWith(served, same);
    const std::string sRewritten = TextWith(served, rewritten);

    EXPECT_EQ(std::string::npos, sSame.find("handler url:")) << sSame;
    // Position 0, not merely found: the two URLs have to open the text, the given one first.
    EXPECT_EQ(0u, sRewritten.find("url:            quillmarsh://P/a/../x.js/\n"
                                  "handler url:    quillmarsh://P/x.js/ ")) << sRewritten;
    const json parsed = json::parse(JsonWith(served, rewritten));
    EXPECT_EQ("quillmarsh://P/a/../x.js/", parsed["url"]);
    EXPECT_EQ("quillmarsh://P/x.js/", parsed["handlerUrl"]);
}

qmfetch::CListDiagnosis ListDiagnosis(qmfetch::EListRead state, const wchar_t* pszWhy)
{
    qmfetch::CListDiagnosis diagnosis;
    diagnosis.state = state;
    diagnosis.sWhy = pszWhy;
    return diagnosis;
}

TEST(ExplainOutput, AListThatCouldNotBeReadListsNoNamesAndSaysWhy)
{
    qmfetch::CExplanation refused = Served({});
    refused.verdict.reason = ERequestReason::kNotListed;
    refused.verdict.hrResult = INET_E_RESOURCE_NOT_FOUND;
    qmfetch::CDiagnosis diagnosis = Reached(refused.url->sUrl);
    // The list has no names and its lock is held, just as for an empty list that was read. The
    // state in the diagnosis is what turns "listed" into null and drops its line.
    diagnosis.list = ListDiagnosis(qmfetch::EListRead::kUnreadable, L"it is a folder, not a file");
    diagnosis.nearMisses = {L"first near miss", L"second near miss"};

    const json parsed = json::parse(JsonWith(refused, diagnosis));
    const std::string sText = TextWith(refused, diagnosis);

    EXPECT_TRUE(parsed["listed"].is_null());
    EXPECT_EQ("unreadable", parsed["listRead"]["state"]);
    EXPECT_EQ("it is a folder, not a file", parsed["listRead"]["why"]);
    EXPECT_EQ(json::array({"first near miss", "second near miss"}), parsed["nearMisses"]);
    EXPECT_EQ(std::string::npos, sText.find("\nlisted:")) << sText;
    EXPECT_NE(std::string::npos, sText.find("\nlist read:      no, it could not be read: it is a folder, not a file\n"))
        << sText;
    EXPECT_NE(std::string::npos, sText.find("\nnear miss:      first near miss\nnear miss:      second near miss\n"))
        << sText;

    // One that was read and lists nothing shows its empty list.
    diagnosis.list = ListDiagnosis(qmfetch::EListRead::kListsNothing, L"it has no section [InstalledProducts]");
    const std::string sEmpty = TextWith(refused, diagnosis);
    EXPECT_NE(std::string::npos, sEmpty.find("\nlisted:         (none)\n")) << sEmpty;
    EXPECT_NE(std::string::npos, sEmpty.find("\nlist read:      yes, and it lists nothing: it has no section")) << sEmpty;
    // An empty array and not null, since this list was read; a script can tell the two apart by
    // it.
    EXPECT_EQ(json::array(), json::parse(JsonWith(refused, diagnosis))["listed"]);
}

struct SLookAlike
{
    const wchar_t* pszListed;
    const wchar_t* pszProduct;
    const wchar_t* pszDifference; // empty: no look-alike
};

TEST(NearMisses, ALookAlikeDiffersOnlyInLetterCaseOrBlanks)
{
    // A tab does not count as a blank, so the name with one is no look-alike. A blank may sit at
    // an end or in the middle, and both kinds of difference can come together. Equal names give
    // the empty string, and so does an empty product against an entry of blanks.
    const SLookAlike kCases[] = {
        {L"QmSample", L"qmsample", L"letter case"},
        {L" QmSample", L"QmSample", L"blanks"},
        {L"QmSample ", L"QmSample", L"blanks"},
        {L"Qm Sample", L"QmSample", L"blanks"},
        {L" qmsample", L"QmSample", L"letter case and blanks"},
        {L"Tavrin Notes", L"tavrin notes", L"letter case"},
        {L"QmSample", L"QmSample", L""},
        {L"QmSampl", L"QmSample", L""},
        {L"Qm\tSample", L"QmSample", L""},
        {L"  ", L"", L""},
    };
    for (const SLookAlike& lookAlike : kCases)
        EXPECT_EQ(std::wstring(lookAlike.pszDifference),
                  qmfetch::LookAlikeDifference(lookAlike.pszListed, lookAlike.pszProduct))
            << testpaths::Narrow(lookAlike.pszListed) << " / " << testpaths::Narrow(lookAlike.pszProduct);
}
} // namespace
