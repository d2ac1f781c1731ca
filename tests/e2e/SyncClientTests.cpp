// urlmon's synchronous calls, as most Windows programs fetch a URL, against
// the registered handler: each gets exactly the file's bytes.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/e2e/Clients.h"
#include "tests/e2e/SampleCases.h"

namespace e2e
{
namespace
{
class SyncFetch : public testing::TestWithParam<std::tuple<ESyncClient, CServedFile>>
{
};

TEST_P(SyncFetch, GetsExactlyTheFileBytes)
{
    const ESyncClient client = std::get<0>(GetParam());
    const CServedFile& file = std::get<1>(GetParam());
    const std::string sExpected = SampleBytes(DiskPathOf(file));
    CScratchFolder scratch;

    const CSyncRun run = RunSyncClient(client, SampleUrl(file.pszPath), scratch);

    ASSERT_FALSE(run.child.bTimedOut) << Describe(run.child);
    ASSERT_EQ(0u, run.child.dwExitCode) << Describe(run.child);
    ASSERT_TRUE(run.bSaved) << Describe(run.child);
    EXPECT_EQ(sExpected.size(), run.sBody.size());
    EXPECT_EQ(DigestHex(sExpected), DigestHex(run.sBody));
    EXPECT_EQ(std::string::npos, FirstDifference(sExpected, run.sBody));
}

INSTANTIATE_TEST_SUITE_P(AllCalls, SyncFetch, testing::Combine(testing::ValuesIn(kSyncClients), testing::ValuesIn(kServedFiles)),
                         [](const testing::TestParamInfo<SyncFetch::ParamType>& testInfo) {
                             return std::string(ClientName(std::get<0>(testInfo.param))) + "_" +
                                    std::get<1>(testInfo.param).pszName;
                         });
} // namespace
} // namespace e2e
