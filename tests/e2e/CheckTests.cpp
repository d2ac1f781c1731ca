// qmfetch --check on pages planted in the sample product: every line, in its
// order, and the exit code. The content types are written out, the near
// misses those --explain finds, the resolved URLs urlmon's.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/ApartmentScope.h"
#include "protocol/ContentRules.h"
#include "tests/e2e/Clients.h"
#include "tools/qmfetch/Explanation.h"
#include "tools/qmfetch/ResultNames.h"

namespace e2e
{
namespace
{
constexpr DWORD kNotAllServed = 1;

// A folder of the test's own inside the sample product, removed afterwards.
class CPlantedFolder
{
public:
    CPlantedFolder() : m_sName(testpaths::UniqueName(L"check")), m_folder(ProductFolder() + L"\\" + m_sName) {}

    void Plant(const std::wstring& sPath, const std::string& sBytes) const
    {
        testpaths::WriteFileBytes(m_folder.Path() + L"\\" + sPath, sBytes);
    }
    std::wstring Url(const std::wstring& sPath) const { return SampleUrl(m_sName + L"/" + sPath); }
    std::string NarrowUrl(const std::wstring& sPath) const { return testpaths::Narrow(Url(sPath)); }

private:
    std::wstring m_sName;
    testpaths::CScopedFolder m_folder;
};

std::string Line(const std::string& sState, const std::string& sUrl, const std::string& sDetails)
{
    std::string sLine = sState;
    sLine.resize(13, ' ');
    return sLine + sUrl + "  " + sDetails + "\n";
}

// The type the handler gives a file of this name.
std::string TypeOf(const std::wstring& sName)
{
    return testpaths::Narrow(content_rules::MimeType(content_rules::Extension(sName)));
}

// With the type the author should see, and the near misses that --explain
// finds for it (an upper-case extension).
std::string Served(const std::wstring& sUrl, const std::string& sType)
{
    CApartmentScope apartment;
    std::string sDetails = sType;
    for (const std::wstring& sNearMiss : qmfetch::ExplainUrl(sUrl).diagnosis.nearMisses)
        sDetails += "; near miss: " + testpaths::Narrow(sNearMiss);
    return Line("served", testpaths::Narrow(sUrl), sDetails);
}

// With the near misses that --explain finds for the URL, here in the same
// prefix and environment.
std::string Refused(const std::wstring& sUrl, const std::string& sReason)
{
    CApartmentScope apartment;
    std::string sDetails = sReason + "  0x800C0005";
    for (const std::wstring& sNearMiss : qmfetch::ExplainUrl(sUrl).diagnosis.nearMisses)
        sDetails += "; near miss: " + testpaths::Narrow(sNearMiss);
    return Line("refused", testpaths::Narrow(sUrl), sDetails);
}

std::string NotChecked(const std::string& sShown, const std::string& sWhy)
{
    return Line("not checked", sShown, sWhy);
}

TEST(Check, ListsEveryResourceOfThePageAndOfTheStylesheetItLinks)
{
    CPlantedFolder planted;
    planted.Plant(L"index.html",
                  "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Check</title>\r\n"
                  "<link rel=\"stylesheet\" href=\"style.css\">\r\n<script src=\"HELP.JS\"></script>\r\n"
                  "</head><body>\r\n<img src=\"missing.png\" alt=\"broken\"> <img src=\"../logo.png\" alt=\"logo\">\r\n"
                  "<a href=\"#top\">top</a> <a href=\"http://example.com/\">site</a>\r\n"
                  "<a href=\"mailto:author@example.com\">mail</a> <img src=\"data:image/png;base64,iVBORw0KGgo=\">\r\n"
                  "<a href=\"javascript:void(0)\">script</a> <a href=\"quillmarsh://qmsample/index.html\">home</a>\r\n"
                  "<a href=\"../logo.png\">the logo once more</a>\r\n</body></html>\r\n");
    planted.Plant(L"style.css", "@import \"print.css\";\r\n/* url(commented.png) */\r\n"
                                "body { background: url(\"img/back.png\") }\r\n"
                                ".gone { background: url(gone.png) }\r\n");
    // Imported, so checked; not read on, so deeper.png is never named.
    planted.Plant(L"print.css", "@media print { body { background: url(deeper.png) } }\r\n");
    planted.Plant(L"img\\back.png", SampleBytes(L"logo.png"));
    planted.Plant(L"HELP.JS", "var help = true;\n");
    const std::wstring sPage = planted.Url(L"index.html");

    const CChildResult checked = RunQmFetch({L"--check", sPage});

    ASSERT_FALSE(checked.bTimedOut) << Describe(checked);
    const std::string sExpected =
        Served(sPage, "text/html") + Served(planted.Url(L"style.css"), "text/html") +
        Served(planted.Url(L"print.css"), "text/html") + Served(planted.Url(L"img/back.png"), "image/png") +
        Refused(planted.Url(L"gone.png"), "not-found") + Served(planted.Url(L"HELP.JS"), "text/html") +
        Refused(planted.Url(L"missing.png"), "not-found") + Served(SampleUrl(L"logo.png"), "image/png") + NotChecked("\"#top\"", "a place in the same document") +
        NotChecked("http://example.com/", "another scheme (http:)") +
        NotChecked("mailto:author@example.com", "another scheme (mailto:)") +
        NotChecked("data:image/png;base64,iVBORw0KGgo=", "another scheme (data:)") +
        NotChecked("javascript:void(0)", "another scheme (javascript:)") +
        Refused(L"quillmarsh://qmsample/index.html", "not-listed") + "checked: 6 served, 3 refused, 5 not checked\n";
    EXPECT_EQ(sExpected, checked.sOut);
    // The upper-case extension is not in the handler's table: the author
    // sees the type it gets instead of a script's.
    EXPECT_NE(TypeOf(L"help.js"), TypeOf(L"HELP.JS"));
    // A product named in another letter case comes with the near miss that
    // says so.
    EXPECT_NE(std::string::npos, checked.sOut.find("only in letter case")) << checked.sOut;
    EXPECT_EQ(kNotAllServed, checked.dwExitCode) << Describe(checked);
    EXPECT_TRUE(checked.sErr.empty()) << checked.sErr;
}

// A stylesheet is read wherever the page links it as one, however it was
// named before; so is one its own CSS imports.
TEST(Check, ReadsEveryStylesheetThePageLinks)
{
    CPlantedFolder planted;
    planted.Plant(L"index.html", "<a href=\"linked.css\">the sheet</a><link rel=\"stylesheet\" href=\"linked.css\">\r\n"
                                 "<style>@import \"imported.css\";</style>\r\n");
    planted.Plant(L"linked.css", "p { background: url(from-linked.png) }\r\n");
    planted.Plant(L"imported.css", "p { background: url(from-imported.png) }\r\n");
    const std::wstring sPage = planted.Url(L"index.html");

    const CChildResult checked = RunQmFetch({L"--check", sPage});

    ASSERT_FALSE(checked.bTimedOut) << Describe(checked);
    EXPECT_EQ(Served(sPage, "text/html") + Served(planted.Url(L"linked.css"), "text/html") +
                  Refused(planted.Url(L"from-linked.png"), "not-found") +
                  Served(planted.Url(L"imported.css"), "text/html") +
                  Refused(planted.Url(L"from-imported.png"), "not-found") + "checked: 3 served, 2 refused\n",
              checked.sOut);
    EXPECT_EQ(kNotAllServed, checked.dwExitCode) << Describe(checked);
}

// Relative links resolved against the page (or its <base>) as urlmon
// resolves them: ".." stops at the product, a root-relative link starts at
// it, a backslash is a slash.
struct CLinkCase
{
    const char* pszLink;
    // The line's state, URL (or the link as shown; one that starts with "/"
    // is inside the planted folder) and details (empty: the type of the
    // file served; for one refused: the reason id). No state: the link names the
    // page itself, which has its line.
    const char* pszState;
    const wchar_t* pszUrl;
    std::string sDetails;
};

// Checks a page of links to the cases' links; the lines expected go to
// sExpected.
CChildResult CheckLinks(const CPlantedFolder& planted, const std::wstring& sPage, const char* pszHead,
                        const std::vector<CLinkCase>& cases, std::string& sExpected)
{
    std::string sHtml = std::string("<!DOCTYPE html><html><head>") + pszHead + "</head><body>\n";
    sExpected = Served(planted.Url(sPage), "text/html");
    for (const CLinkCase& link : cases)
    {
        sHtml += std::string("<a href=\"") + link.pszLink + "\">x</a>\n";
        if (*link.pszState == '\0')
            continue;
        const std::wstring sUrl = link.pszUrl[0] == L'/' ? planted.Url(link.pszUrl + 1) : link.pszUrl;
        if (std::string(link.pszState) == "refused")
            sExpected += Refused(sUrl, link.sDetails);
        else
            sExpected += Line(link.pszState, testpaths::Narrow(sUrl),
                              link.sDetails);
    }
    planted.Plant(sPage, sHtml + "</body></html>\n");
    return RunQmFetch({L"--check", planted.Url(sPage)});
}

TEST(Check, ResolvesLinksAsUrlmonDoes)
{
    CPlantedFolder planted;
    planted.Plant(L"deep\\img\\shot.png", SampleBytes(L"logo.png"));
    const std::vector<CLinkCase> cases = {
        {"/logo.png", "served", L"quillmarsh://QmSample/logo.png", "image/png"},
        {"../../img/icon.png", "served", L"quillmarsh://QmSample/img/icon.png", "image/png"},
        {"../../../../QmUnlisted/index.html", "refused", L"quillmarsh://QmSample/QmUnlisted/index.html", "not-found"},
        {"//QmUnlisted/index.html", "refused", L"quillmarsh://QmUnlisted/index.html", "not-listed"},
        // The same file with a query: a resource of its own.
        {"?v=2", "served", L"/deep/page.html?v=2", "text/html"},
        {"img\\shot.png", "served", L"/deep/img/shot.png", "image/png"},
        {"C:\\shot.png", "bad link", L"\"C:\\shot.png\"",
         "urlmon cannot resolve it: " + testpaths::Narrow(qmfetch::DescribeResult(E_INVALIDARG))},
        {"page.html", "", nullptr, ""},
        {"", "", nullptr, ""},
    };
    std::string sExpected;

    const CChildResult checked = CheckLinks(planted, L"deep/page.html", "", cases, sExpected);

    ASSERT_FALSE(checked.bTimedOut) << Describe(checked);
    EXPECT_EQ(sExpected + "checked: 5 served, 2 refused, 1 bad link\n", checked.sOut);
    EXPECT_EQ(kNotAllServed, checked.dwExitCode) << Describe(checked);
}

TEST(Check, ResolvesAgainstTheFirstBaseThePageNames)
{
    CPlantedFolder planted;
    const std::vector<CLinkCase> cases = {
        {"icon.png", "served", L"quillmarsh://QmSample/img/icon.png", "image/png"},
        // An empty link names the base itself: a folder.
        {"", "refused", L"quillmarsh://QmSample/img/", "not-a-file"},
        {"../logo.png", "served", L"quillmarsh://QmSample/logo.png", "image/png"},
    };
    std::string sExpected;

    const CChildResult checked =
        CheckLinks(planted, L"based.html", "<base href=\"/img/\"><base href=\"/nowhere/\">", cases, sExpected);

    ASSERT_FALSE(checked.bTimedOut) << Describe(checked);
    EXPECT_EQ(sExpected + "checked: 3 served, 1 refused\n", checked.sOut);
    EXPECT_EQ(kNotAllServed, checked.dwExitCode) << Describe(checked);
}

// The page itself, whatever it is: its line alone when it is not served.
struct CPageCase
{
    const char* pszName;
    std::vector<std::wstring> arguments;
    DWORD dwExitCode;
    // The whole of standard output, made when the test runs (the near misses
    // are --explain's there), and of standard error.
    std::string (*pfnOut)();
    const char* pszErr;
};

void PrintTo(const CPageCase& pageCase, std::ostream* pOut)
{
    *pOut << pageCase.pszName;
}

class CheckPage : public testing::TestWithParam<CPageCase>
{
};

TEST_P(CheckPage, EndsWithItsLinesAndExitCode)
{
    const CPageCase& pageCase = GetParam();
    const CChildResult checked = RunQmFetch(pageCase.arguments);

    ASSERT_FALSE(checked.bTimedOut) << Describe(checked);
    EXPECT_EQ(pageCase.pfnOut(), checked.sOut);
    EXPECT_EQ(pageCase.dwExitCode, checked.dwExitCode) << Describe(checked);
    EXPECT_EQ(pageCase.pszErr, checked.sErr);
}

const CPageCase kPageCases[] = {
    {"SampleAllServed",
     {L"--check", L"--timeout", L"20", L"quillmarsh://QmSample/index.html"},
     0,
     [] {
         return Served(SampleUrl(L"index.html"), "text/html") + Served(SampleUrl(L"app.js"), "text/javascript") +
                Served(SampleUrl(L"logo.png"), "image/png") +
                "checked: 3 served\n";
     },
     ""},
    {"UnlistedPage", {L"--check", L"quillmarsh://QmUnlisted/index.html"}, kNotAllServed,
     [] { return Refused(L"quillmarsh://QmUnlisted/index.html", "not-listed") + "checked: 0 served, 1 refused\n"; },
     ""},
    {"MissingPage", {L"--check", L"quillmarsh://QmSample/none.html"}, kNotAllServed,
     [] { return Refused(SampleUrl(L"none.html"), "not-found") + "checked: 0 served, 1 refused\n"; }, ""},
    {"PageOfAnotherScheme", {L"--check", L"file:///C:/windows/win.ini"}, static_cast<DWORD>(E_INVALIDARG),
     [] { return std::string(); }, "qmfetch: --check checks quillmarsh: pages, not file: ones\n"},
};

INSTANTIATE_TEST_SUITE_P(Pages, CheckPage, testing::ValuesIn(kPageCases),
                         [](const testing::TestParamInfo<CPageCase>& testInfo) { return testInfo.param.pszName; });
} // namespace
} // namespace e2e
