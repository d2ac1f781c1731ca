// Wine's msxml, run by Wine's script host, fetching the sample product
// through the registered handler: every byte arrives, in every mode.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/e2e/Clients.h"
#include "tests/e2e/SampleCases.h"

namespace e2e
{
namespace
{
void ExpectSameBody(const std::string& sExpected, const std::string& sActual)
{
    EXPECT_EQ(sExpected.size(), sActual.size());
    EXPECT_EQ(DigestHex(sExpected), DigestHex(sActual));
    const std::size_t nDiffer = FirstDifference(sExpected, sActual);
    EXPECT_EQ(std::string::npos, nDiffer) << "the bodies differ from byte " << nDiffer << " on";
}

class MsxmlFetch : public testing::TestWithParam<std::tuple<EScriptClient, CServedFile>>
{
};

TEST_P(MsxmlFetch, GetsExactlyTheFileBytes)
{
    const EScriptClient client = std::get<0>(GetParam());
    const CServedFile& file = std::get<1>(GetParam());
    const std::string sExpected = SampleBytes(DiskPathOf(file));
    CScratchFolder scratch;

    const CScriptRun run = RunScriptClient(client, SampleUrl(file.pszPath), scratch);

    ASSERT_FALSE(run.child.bTimedOut) << Describe(run.child);
    // No HTTP headers are negotiated: XMLHTTP shows status 0.
    ASSERT_EQ("ok status=0 bytes=" + std::to_string(sExpected.size()), run.sResult) << Describe(run.child);
    ExpectSameBody(sExpected, run.sBody);
}

INSTANTIATE_TEST_SUITE_P(AllModes, MsxmlFetch,
                         testing::Combine(testing::Values(EScriptClient::XmlHttp30Sync, EScriptClient::XmlHttp30Async,
                                                          EScriptClient::XmlHttp60Sync, EScriptClient::XmlHttp60Async),
                                          testing::ValuesIn(kServedFiles)),
                         [](const testing::TestParamInfo<MsxmlFetch::ParamType>& testInfo) {
                             return testpaths::Narrow(ClientName(std::get<0>(testInfo.param))) + "_" +
                                    std::get<1>(testInfo.param).pszName;
                         });

class MsxmlDocument : public testing::TestWithParam<EScriptClient>
{
};

TEST_P(MsxmlDocument, LoadsTheXmlFile)
{
    CScratchFolder scratch;
    const CScriptRun run = RunScriptClient(GetParam(), SampleUrl(L"data.xml"), scratch);

    ASSERT_FALSE(run.child.bTimedOut) << Describe(run.child);
    // make-sample.sh writes a catalog of three items, "Quill" first.
    EXPECT_EQ("ok root=catalog items=3 first=Quill", run.sResult) << Describe(run.child);
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, MsxmlDocument,
                         testing::Values(EScriptClient::Document30Sync, EScriptClient::Document60Async),
                         [](const testing::TestParamInfo<EScriptClient>& testInfo) {
                             return testpaths::Narrow(ClientName(testInfo.param));
                         });
// A handler that announces its data but never reports a result leaves
// msxml waiting for ever; the test's limit kills it and says so.
TEST(MsxmlOnAHandlerWithoutResult, HangsAndIsKilledAtItsLimit)
{
    RegisterStallHandler();
    CScratchFolder scratch;
    constexpr DWORD kLimitMs = 3000;

    const CScriptRun run = RunScriptClient(EScriptClient::XmlHttp30Sync, L"qmstall://noresult", scratch, kLimitMs);

    EXPECT_TRUE(run.child.bTimedOut) << Describe(run.child);
    EXPECT_GE(run.child.dwElapsedMs, kLimitMs);
    EXPECT_LT(run.child.dwElapsedMs, kLimitMs + 10000);
    EXPECT_EQ("", run.sResult);
    EXPECT_EQ(0u, Describe(run.child).rfind("HUNG", 0));
}
} // namespace
} // namespace e2e
