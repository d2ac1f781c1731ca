// qmfetch --explain and --products, against what a real fetch through
// urlmon gets: for every URL of the sample, the same verdict and result
// code, and the reason the case stands for. Nothing here needs the DLL to
// be registered for --explain; the fetch beside it does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <vector>

#include "tests/e2e/Clients.h"
#include "tests/e2e/SampleCases.h"

namespace e2e
{
namespace
{
using nlohmann::json;

struct CExplainCase
{
    std::string sName;
    std::wstring sUrl;
    HRESULT hrExpected;
    std::string sReason;
    CEnvironmentChanges environment;
    // When served: the file inside the product folder and its type.
    const wchar_t* pszServedPath = nullptr;
    const wchar_t* pszContentType = nullptr;
};

void PrintTo(const CExplainCase& explainCase, std::ostream* pOut)
{
    *pOut << explainCase.sName;
}

std::vector<CExplainCase> SampleCases()
{
    std::vector<CExplainCase> cases;
    for (const CServedFile& file : kServedFiles)
        cases.push_back({file.pszName, SampleUrl(file.pszPath), S_OK, "served", {}, DiskPathOf(file), file.pszContentType});
    for (const CRefusal& refusal : kRefusals)
        cases.push_back({refusal.pszName, refusal.pszUrl, refusal.hrExpected, refusal.pszReason, EnvironmentOf(refusal)});
    return cases;
}

// Parses what --explain --json printed; a failure to parse fails the test.
json ParseJson(const CChildResult& result)
{
    try
    {
        return json::parse(result.sOut);
    }
    catch (const json::exception& error)
    {
        ADD_FAILURE() << "not JSON: " << error.what() << "\n" << Describe(result);
        return json();
    }
}

class ExplainAgrees : public testing::TestWithParam<CExplainCase>
{
};

TEST_P(ExplainAgrees, WithARealFetchOfTheSameUrl)
{
    const CExplainCase& explainCase = GetParam();
    const CChildResult explained =
        RunQmFetch({L"--explain", L"--json", explainCase.sUrl}, kClientLimitMs, explainCase.environment);
    const CChildResult fetched = RunQmFetch({explainCase.sUrl}, kClientLimitMs, explainCase.environment);
    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    ASSERT_FALSE(fetched.bTimedOut) << Describe(fetched);

    // What the fetch got through urlmon is what the case expects...
    const std::string sFetchResult = ReportValue(fetched.sErr, "result:").substr(0, 10);
    EXPECT_EQ(HexCode(static_cast<DWORD>(explainCase.hrExpected)), sFetchResult) << Describe(fetched);

    // ... and what the explanation says, in its object and its exit code.
    const json verdict = ParseJson(explained);
    ASSERT_TRUE(verdict.is_object()) << Describe(explained);
    const bool bServed = explainCase.hrExpected == S_OK;
    EXPECT_EQ(bServed ? "served" : "refused", verdict.value("verdict", "")) << Describe(explained);
    EXPECT_EQ(explainCase.sReason, verdict.value("reason", "")) << Describe(explained);
    EXPECT_EQ(sFetchResult, verdict.value("result", "")) << Describe(explained);
    EXPECT_EQ(fetched.dwExitCode, explained.dwExitCode) << Describe(explained);
    EXPECT_EQ(testpaths::Narrow(explainCase.sUrl), verdict.value("url", ""));
    for (const char* pszKey : {"programFiles", "contentPath", "commonName", "commonNameSource", "commonFiles",
                               "listPath", "listExists", "listed"})
        EXPECT_TRUE(verdict.contains(pszKey)) << pszKey;

    if (bServed)
    {
        EXPECT_EQ(testpaths::Narrow(explainCase.pszContentType), verdict.value("contentType", ""));
        EXPECT_EQ(ReportValue(fetched.sErr, "content type:"), verdict.value("contentType", ""));
        const std::size_t nSize = SampleBytes(explainCase.pszServedPath).size();
        EXPECT_EQ(nSize, verdict.value("size", std::size_t{0}));
        EXPECT_EQ(std::to_string(nSize), ReportValue(fetched.sErr, "bytes:"));
    }
    else
    {
        EXPECT_FALSE(verdict.contains("contentType"));
        EXPECT_FALSE(verdict.contains("size"));
    }
}

TEST_P(ExplainAgrees, InTheLineThatNamesTheReason)
{
    const CExplainCase& explainCase = GetParam();
    const CChildResult explained = RunQmFetch({L"--explain", explainCase.sUrl}, kClientLimitMs, explainCase.environment);

    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    EXPECT_EQ(0u, ReportValue(explained.sOut, "reason:").rfind(explainCase.sReason + ": ", 0)) << explained.sOut;
    EXPECT_EQ(explainCase.hrExpected == S_OK ? "served" : "refused", ReportValue(explained.sOut, "verdict:"));
    EXPECT_EQ(static_cast<DWORD>(explainCase.hrExpected), explained.dwExitCode) << Describe(explained);
    EXPECT_TRUE(explained.sErr.empty()) << explained.sErr;
}

INSTANTIATE_TEST_SUITE_P(SampleProduct, ExplainAgrees, testing::ValuesIn(SampleCases()),
                         [](const testing::TestParamInfo<CExplainCase>& testInfo) { return testInfo.param.sName; });

// What admission read, as the prefix has it and as the client's
// environment moves it.
TEST(Explain, ShowsWhereTheListIsReadFromAndWhatItLists)
{
    const std::wstring sCommonFiles = testpaths::CommonFilesFolder();
    const CChildResult listed = RunQmFetch({L"--explain", L"--json", SampleUrl(L"index.html")});
    const CChildResult elsewhere = RunQmFetch({L"--explain", L"--json", SampleUrl(L"index.html")}, kClientLimitMs,
                                              {{L"COMMONPROGRAMFILES", L"C:\\windows"},
                                               {L"CommonProgramFiles(x86)", L"C:\\windows"}});

    const json here = ParseJson(listed);
    ASSERT_TRUE(here.is_object()) << Describe(listed);
    EXPECT_EQ(testpaths::Narrow(testpaths::ProgramFilesFolder()), here.value("programFiles", ""));
    EXPECT_EQ(testpaths::Narrow(testpaths::ProgramFilesFolder() + L"//QmSample/index.html"),
              here.value("contentPath", ""));
    EXPECT_EQ("Tavrin Suite", here.value("commonName", ""));
    EXPECT_EQ("default", here.value("commonNameSource", ""));
    EXPECT_EQ(testpaths::Narrow(sCommonFiles), here.value("commonFiles", ""));
    EXPECT_EQ(testpaths::Narrow(sCommonFiles + L"\\Tavrin Suite\\InstalledProducts.ini"), here.value("listPath", ""));
    EXPECT_EQ(true, here.value("listExists", false));
    // In the file's order.
    EXPECT_EQ(json::array({"Tavrin Notes", "QmSample"}), here["listed"]);

    const json there = ParseJson(elsewhere);
    ASSERT_TRUE(there.is_object()) << Describe(elsewhere);
    EXPECT_EQ("C:\\windows", there.value("commonFiles", ""));
    EXPECT_EQ("C:\\windows\\Tavrin Suite\\InstalledProducts.ini", there.value("listPath", ""));
    EXPECT_EQ(false, there.value("listExists", true));
    EXPECT_EQ(json::array(), there["listed"]);
}

TEST(Explain, QuotesBackslashesNonAsciiAndControlCharactersComeOutAsValidJson)
{
    const std::wstring sUrl = L"quillmarsh://QmSample/say \"hi\"\\back\\sl\u00e4sh \u2713\u0001\t.html";

    const CChildResult explained = RunQmFetch({L"--explain", L"--json", sUrl});

    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    const json verdict = ParseJson(explained);
    ASSERT_TRUE(verdict.is_object()) << Describe(explained);
    EXPECT_EQ(testpaths::Narrow(sUrl), verdict.value("url", ""));
    EXPECT_EQ(testpaths::Narrow(sUrl.substr(13)), verdict.value("requestPath", ""));
    EXPECT_EQ("not-found", verdict.value("reason", ""));
}

// A value of the report for every line that starts with sLabel.
std::vector<std::string> ReportValues(const std::string& sReport, const std::string& sLabel)
{
    std::vector<std::string> values;
    std::size_t nStart = 0;
    while (nStart < sReport.size())
    {
        std::size_t nEnd = sReport.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = sReport.size();
        const std::string sValue = ReportValue(sReport.substr(nStart, nEnd - nStart), sLabel);
        if (!sValue.empty())
            values.push_back(sValue);
        nStart = nEnd + 1;
    }
    return values;
}

TEST(Products, NameTheListAFolderThatIsMissingAndOneThatIsNotListed)
{
    CScratchFolder commonFiles;
    const std::wstring sList = commonFiles.File(L"Tavrin Suite\\InstalledProducts.ini");
    testpaths::WriteFileBytes(sList, "[InstalledProducts]\r\ndependencies=QmSample, QmUnlisted,Missing Product,qmsample,.,.\\,a:b\r\n");

    const CChildResult result = RunQmFetch({L"--products"}, kClientLimitMs,
                                           {{L"COMMONPROGRAMFILES", commonFiles.Path()},
                                            {L"CommonProgramFiles(x86)", commonFiles.Path()}});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ(0u, result.dwExitCode) << Describe(result);
    EXPECT_EQ("\"Tavrin Suite\", the default: HKLM\\SOFTWARE\\Tavrin Toolbar has no usable value \"Common\"",
              ReportValue(result.sOut, "common name:"));
    EXPECT_EQ(testpaths::Narrow(sList), ReportValue(result.sOut, "list path:"));
    EXPECT_EQ("yes", ReportValue(result.sOut, "list exists:"));
    const std::string sProgramFiles = testpaths::Narrow(testpaths::ProgramFilesFolder());
    // In the file's order.
    EXPECT_EQ((std::vector<std::string>{"\"QmSample\": folder " + sProgramFiles + "\\QmSample",
                                        "\" QmUnlisted\": NO FOLDER under Program Files, nothing to serve",
                                        "\"Missing Product\": NO FOLDER under Program Files, nothing to serve",
                                        "\"qmsample\": folder " + sProgramFiles + "\\QmSample",
                                        "\".\": can never be served, it names no one folder under Program Files",
                                        "\".\\\": can never be served, it names no one folder under Program Files",
                                        "\"a:b\": can never be served, it names no one folder under Program Files"}),
              ReportValues(result.sOut, "product:"))
        << result.sOut;
    // "QmSample" is listed as it is spelled: no other spelling makes it one
    // that is not.
    EXPECT_EQ((std::vector<std::string>{"folder \"QmUnlisted\": a URL naming it is refused; the list has "
                                        "\" QmUnlisted\" (letter case and blanks count)"}),
              ReportValues(result.sOut, "not listed:"))
        << result.sOut;
}

TEST(Products, SayWhenTheListIsMissing)
{
    const CChildResult result = RunQmFetch(
        {L"--products"}, kClientLimitMs,
        {{L"COMMONPROGRAMFILES", L"C:\\windows"}, {L"CommonProgramFiles(x86)", L"C:\\windows"}});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ("C:\\windows\\Tavrin Suite\\InstalledProducts.ini", ReportValue(result.sOut, "list path:"));
    EXPECT_EQ("no", ReportValue(result.sOut, "list exists:"));
    EXPECT_TRUE(ReportValues(result.sOut, "product:").empty()) << result.sOut;
}
} // namespace
} // namespace e2e
