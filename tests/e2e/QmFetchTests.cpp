// qmfetch as its users run it: the body, the report, the exit code, the
// output file, the time limit and the command line.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/Clients.h"
#include "protocol/RequestReasons.h"
#include "tests/e2e/SampleCases.h"

namespace e2e
{
namespace
{
constexpr DWORD kTimedOut = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

bool Contains(const std::string& sText, const std::string& sPart)
{
    return sText.find(sPart) != std::string::npos;
}

class QmFetchServes : public testing::TestWithParam<CServedFile>
{
};

TEST_P(QmFetchServes, TheBodyWithItsContentTypeAndCount)
{
    const CServedFile& file = GetParam();
    const std::string sExpected = SampleBytes(DiskPathOf(file));
    const std::wstring sUrl = SampleUrl(file.pszPath);

    const CChildResult result = RunQmFetch({sUrl});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ(0u, result.dwExitCode) << Describe(result);
    EXPECT_EQ(DigestHex(sExpected), DigestHex(result.sOut));
    EXPECT_EQ(std::string::npos, FirstDifference(sExpected, result.sOut));
    EXPECT_EQ(testpaths::Narrow(file.pszContentType), ReportValue(result.sErr, "content type:"));
    EXPECT_EQ(std::to_string(sExpected.size()), ReportValue(result.sErr, "bytes:"));
    EXPECT_EQ(0u, ReportValue(result.sErr, "result:").rfind("0x00000000 S_OK", 0)) << result.sErr;
    // The handler's first reports, by name, with the URL it was given.
    const std::string sNarrowUrl = testpaths::Narrow(sUrl);
    EXPECT_TRUE(Contains(result.sErr, "progress  FINDINGRESOURCE (1): " + sNarrowUrl)) << result.sErr;
    EXPECT_TRUE(Contains(result.sErr, "progress  CONNECTING (2): " + sNarrowUrl)) << result.sErr;
}

INSTANTIATE_TEST_SUITE_P(SampleProduct, QmFetchServes, testing::ValuesIn(kServedFiles),
                         [](const testing::TestParamInfo<CServedFile>& testInfo) { return testInfo.param.pszName; });

TEST(QmFetch, FetchesAnyScheme)
{
    const std::string sExpected = SampleBytes(L"logo.png");
    std::wstring sUrl = L"file:///" + ProductFolder() + L"\\logo.png";
    std::replace(sUrl.begin(), sUrl.end(), L'\\', L'/');

    const CChildResult result = RunQmFetch({sUrl});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ(0u, result.dwExitCode) << Describe(result);
    EXPECT_EQ(sExpected, result.sOut);
    EXPECT_EQ(std::to_string(sExpected.size()), ReportValue(result.sErr, "bytes:"));
}

TEST(QmFetch, WritesTheOutputFileOnlyWhenTheFetchSucceeds)
{
    CScratchFolder scratch;
    const std::wstring sFile = scratch.File(L"page.html");
    const std::string sPage = SampleBytes(L"index.html");

    const CChildResult fetched = RunQmFetch({L"-o", sFile, SampleUrl(L"index.html")});
    ASSERT_FALSE(fetched.bTimedOut) << Describe(fetched);
    EXPECT_EQ(0u, fetched.dwExitCode) << Describe(fetched);
    EXPECT_TRUE(fetched.sOut.empty());
    EXPECT_EQ(sPage, testpaths::ReadFileBytes(sFile));

    // A failed fetch leaves the earlier file as it was and no partial file.
    const CChildResult refused = RunQmFetch({L"-o", sFile, SampleUrl(L"missing.html")});
    ASSERT_FALSE(refused.bTimedOut) << Describe(refused);
    EXPECT_EQ(static_cast<DWORD>(INET_E_RESOURCE_NOT_FOUND), refused.dwExitCode) << Describe(refused);
    EXPECT_EQ(sPage, testpaths::ReadFileBytes(sFile));
    EXPECT_FALSE(testpaths::FileExists(sFile + L".qmfetch-partial"));
}

TEST(QmFetch, HelpIsShortAndComplete)
{
    const CChildResult result = RunQmFetch({L"--help"});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ(0u, result.dwExitCode);
    EXPECT_TRUE(result.sErr.empty()) << result.sErr;
    for (const char* pszPart : {"Usage: qmfetch [-o FILE] [--timeout SECONDS] URL", "qmfetch --explain [--json] URL",
                                "qmfetch --check [--timeout SECONDS] URL", "qmfetch --products", "-o FILE",
                                "--timeout SECONDS", "-h, --help", "standard error", "standard output", "Exit code",
                                "Example:"})
        EXPECT_TRUE(Contains(result.sOut, pszPart)) << pszPart;
    // The reasons of --explain, each with its result code.
    for (const CRequestReasonRow& row : kRequestReasons)
    {
        std::string sId = testpaths::Narrow(row.pszId);
        sId.resize(18, ' ');
        EXPECT_TRUE(Contains(result.sOut, "\n  " + sId + HexCode(static_cast<DWORD>(row.hrResult)) + "  ")) << sId;
    }
    EXPECT_LE(std::count(result.sOut.begin(), result.sOut.end(), '\n'), 50) << result.sOut;
    std::size_t nLineStart = 0;
    for (std::size_t nEnd = result.sOut.find('\n'); nEnd != std::string::npos;
         nLineStart = nEnd + 1, nEnd = result.sOut.find('\n', nLineStart))
        EXPECT_LE(nEnd - nLineStart, 80u) << result.sOut.substr(nLineStart, nEnd - nLineStart);
}

struct CBadCommandLine
{
    const char* pszName;
    std::vector<std::wstring> arguments;
    const char* pszReason;
};

void PrintTo(const CBadCommandLine& commandLine, std::ostream* pOut)
{
    *pOut << commandLine.pszName;
}

class QmFetchCommandLine : public testing::TestWithParam<CBadCommandLine>
{
};

TEST_P(QmFetchCommandLine, IsRefusedWithTheReasonAndTheUsage)
{
    const CChildResult result = RunQmFetch(GetParam().arguments);

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ(static_cast<DWORD>(E_INVALIDARG), result.dwExitCode) << Describe(result);
    EXPECT_TRUE(Contains(result.sErr, std::string("qmfetch: ") + GetParam().pszReason)) << result.sErr;
    EXPECT_TRUE(Contains(result.sErr, "Usage: qmfetch")) << result.sErr;
    EXPECT_TRUE(result.sOut.empty());
}

const CBadCommandLine kBadCommandLines[] = {
    {"NoUrl", {}, "no URL given"},
    {"OnlyAnOutputFile", {L"-o", L"x.html"}, "no URL given"},
    {"OutputWithoutFile", {L"-o"}, "-o needs a file name"},
    {"TimeoutZero", {L"--timeout", L"0", L"quillmarsh://QmSample/index.html"}, "--timeout needs whole seconds"},
    {"TimeoutNotANumber", {L"--timeout", L"soon", L"quillmarsh://QmSample/index.html"},
     "--timeout needs whole seconds"},
    {"TimeoutTooLong", {L"--timeout=86401", L"quillmarsh://QmSample/index.html"}, "--timeout needs whole seconds"},
    {"TimeoutWithoutValue", {L"--timeout"}, "--timeout needs whole seconds"},
    {"UnknownOption", {L"--verbose", L"quillmarsh://QmSample/index.html"}, "unknown option \"--verbose\""},
    {"TwoUrls", {L"quillmarsh://QmSample/index.html", L"quillmarsh://QmSample/app.js"}, "only one URL may be given"},
    {"ExplainWithoutUrl", {L"--explain"}, "no URL given"},
    {"JsonWithoutExplain", {L"--json", L"quillmarsh://QmSample/index.html"}, "--json goes with --explain"},
    {"ExplainAndProducts", {L"--explain", L"--products", L"quillmarsh://QmSample/index.html"},
     "--explain and --products do not go together"},
    {"ExplainWithOutputFile", {L"--explain", L"-o", L"x.html", L"quillmarsh://QmSample/index.html"},
     "-o and --timeout are for fetching, not for --explain"},
    {"ProductsWithTimeout", {L"--products", L"--timeout", L"5"}, "-o and --timeout are for fetching, not for --products"},
    {"ProductsWithUrl", {L"--products", L"quillmarsh://QmSample/index.html"}, "--products takes no URL"},
    {"CheckWithoutUrl", {L"--check"}, "no URL given"},
    {"ExplainAndCheck", {L"--check", L"--explain", L"quillmarsh://QmSample/index.html"},
     "--explain and --check do not go together"},
    {"CheckAndProducts", {L"--products", L"--check"}, "--check and --products do not go together"},
    {"CheckWithOutputFile", {L"--check", L"-o", L"x.html", L"quillmarsh://QmSample/index.html"},
     "-o is for fetching one URL, not for --check"},
    {"JsonWithCheck", {L"--check", L"--json", L"quillmarsh://QmSample/index.html"}, "--json goes with --explain"},
};

INSTANTIATE_TEST_SUITE_P(Bad, QmFetchCommandLine, testing::ValuesIn(kBadCommandLines),
                         [](const testing::TestParamInfo<CBadCommandLine>& testInfo) { return testInfo.param.pszName; });

struct CStall
{
    const char* pszName;
    const wchar_t* pszUrl;
};

void PrintTo(const CStall& stall, std::ostream* pOut)
{
    *pOut << stall.pszName;
}

class QmFetchTimeout : public testing::Test
{
protected:
    static void SetUpTestSuite() { RegisterStallHandler(); }
};

class QmFetchGivesUp : public testing::TestWithParam<CStall>
{
protected:
    static void SetUpTestSuite() { RegisterStallHandler(); }
};

// Both never end: one reports nothing after its first steps, the other
// announces its data as complete but never reports a result.
TEST_P(QmFetchGivesUp, OnARequestThatNeverEnds)
{
    CScratchFolder scratch;
    const std::wstring sFile = scratch.File(L"never.html");

    const CChildResult result = RunQmFetch({L"--timeout", L"1", L"-o", sFile, GetParam().pszUrl});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ(kTimedOut, result.dwExitCode) << Describe(result);
    // A second to wait and one for the aborted bind to stop.
    EXPECT_LT(result.dwElapsedMs, 8000u);
    EXPECT_TRUE(Contains(result.sErr, "gave up after 1 s without a result")) << result.sErr;
    EXPECT_TRUE(Contains(result.sErr, "Last progress report: CONNECTING (2): " + testpaths::Narrow(GetParam().pszUrl)))
        << result.sErr;
    EXPECT_EQ("0x800705B4 ERROR_TIMEOUT: qmfetch gave up waiting", ReportValue(result.sErr, "result:"));
    EXPECT_FALSE(testpaths::FileExists(sFile));
    EXPECT_FALSE(testpaths::FileExists(sFile + L".qmfetch-partial"));
}

INSTANTIATE_TEST_SUITE_P(Stalled, QmFetchGivesUp,
                         testing::Values(CStall{"NothingAfterConnecting", L"qmstall://pending"},
                                         CStall{"NoResultReport", L"qmstall://noresult"}),
                         [](const testing::TestParamInfo<CStall>& testInfo) { return testInfo.param.pszName; });

TEST_F(QmFetchTimeout, GivesUpOnARequestThatBlocksItsThread)
{
    CScratchFolder scratch;
    const std::wstring sFile = scratch.File(L"blocked.html");

    const CChildResult result = RunQmFetch({L"--timeout", L"1", L"-o", sFile, L"qmstall://block"});

    ASSERT_FALSE(result.bTimedOut) << Describe(result);
    EXPECT_EQ(kTimedOut, result.dwExitCode) << Describe(result);
    // The time limit and the watchdog's grace of 3 s.
    EXPECT_LT(result.dwElapsedMs, 10000u);
    EXPECT_TRUE(Contains(result.sErr, "gave up after 1 s: the request blocks the calling thread")) << result.sErr;
    EXPECT_TRUE(Contains(result.sErr, "last progress report: CONNECTING (2): qmstall://block")) << result.sErr;
    EXPECT_EQ("0x800705B4 ERROR_TIMEOUT: qmfetch gave up waiting", ReportValue(result.sErr, "result:"));
    // The partial file was marked for deletion when it was made.
    EXPECT_FALSE(testpaths::FileExists(sFile));
    EXPECT_FALSE(testpaths::FileExists(sFile + L".qmfetch-partial"));
}
} // namespace
} // namespace e2e
