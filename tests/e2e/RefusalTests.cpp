// Requests the handler must refuse, through every client: each ends
// promptly as a failure (a hang is killed and fails the test), and the
// clients that show the handler's code show the right one.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/e2e/Clients.h"
#include "tests/e2e/SampleCases.h"

namespace e2e
{
namespace
{
enum class EClient
{
    Script,
    QmFetch,
    Sync,
};

struct CRefusalClient
{
    EClient kind;
    EScriptClient script;
    const char* pszName;
    ESyncClient sync = ESyncClient::DownloadToFile;
};

// One suite for each kind of client, so that the kinds run side by side.
const CRefusalClient kMsxmlClients[] = {
    {EClient::Script, EScriptClient::XmlHttp30Sync, "XmlHttp30Sync"},
    {EClient::Script, EScriptClient::XmlHttp30Async, "XmlHttp30Async"},
    {EClient::Script, EScriptClient::XmlHttp60Sync, "XmlHttp60Sync"},
    {EClient::Script, EScriptClient::XmlHttp60Async, "XmlHttp60Async"},
    {EClient::Script, EScriptClient::Document30Sync, "Document30Sync"},
    {EClient::Script, EScriptClient::Document60Async, "Document60Async"},
};
const CRefusalClient kQmFetchClients[] = {
    {EClient::QmFetch, EScriptClient::XmlHttp30Sync, "QmFetch"},
};
const CRefusalClient kSyncClients[] = {
    {EClient::Sync, EScriptClient::XmlHttp30Sync, "DownloadToFile", ESyncClient::DownloadToFile},
    {EClient::Sync, EScriptClient::XmlHttp30Sync, "DownloadToCacheFile", ESyncClient::DownloadToCacheFile},
    {EClient::Sync, EScriptClient::XmlHttp30Sync, "OpenBlockingStream", ESyncClient::OpenBlockingStream},
    {EClient::Sync, EScriptClient::XmlHttp30Sync, "BindToStorage", ESyncClient::BindToStorage},
};

void PrintTo(const CRefusalClient& client, std::ostream* pOut)
{
    *pOut << client.pszName;
}

class Refusal : public testing::TestWithParam<std::tuple<CRefusal, CRefusalClient>>
{
protected:
    // The case must show what it claims: a refusal of a file that is there
    // is not one for want of the file.
    static void CheckDisk(const CRefusal& refusal)
    {
        if (refusal.onDisk == EOnDisk::Device)
            return;
        const std::wstring sPath = testpaths::ProgramFilesFolder() + L"\\" + refusal.pszDiskPath;
        const bool bPresent = ::GetFileAttributesW(sPath.c_str()) != INVALID_FILE_ATTRIBUTES;
        ASSERT_EQ(refusal.onDisk == EOnDisk::Present, bPresent) << testpaths::Narrow(sPath);
    }
};

TEST_P(Refusal, EndsPromptlyAsAFailure)
{
    const CRefusal& refusal = std::get<0>(GetParam());
    const CRefusalClient& client = std::get<1>(GetParam());
    CheckDisk(refusal);
    if (HasFatalFailure())
        return;
    const std::string sExpectedCode = HexCode(static_cast<DWORD>(refusal.hrExpected));

    if (client.kind == EClient::QmFetch)
    {
        const CChildResult result = RunQmFetch({refusal.pszUrl}, kClientLimitMs, EnvironmentOf(refusal));
        ASSERT_FALSE(result.bTimedOut) << Describe(result);
        EXPECT_EQ(static_cast<DWORD>(refusal.hrExpected), result.dwExitCode) << Describe(result);
        EXPECT_EQ(sExpectedCode, ReportValue(result.sErr, "result:").substr(0, 10)) << Describe(result);
        EXPECT_EQ("0", ReportValue(result.sErr, "bytes:"));
        EXPECT_TRUE(result.sOut.empty()) << "a refused request delivered " << result.sOut.size() << " bytes";
        return;
    }

    CScratchFolder scratch;
    if (client.kind == EClient::Sync)
    {
        const CSyncRun run = RunSyncClient(client.sync, refusal.pszUrl, scratch, EnvironmentOf(refusal));
        ASSERT_FALSE(run.child.bTimedOut) << Describe(run.child);
        EXPECT_EQ(static_cast<DWORD>(refusal.hrExpected), run.child.dwExitCode) << Describe(run.child);
        EXPECT_FALSE(run.bSaved) << "a refused request left an output file of " << run.sBody.size() << " bytes";
        return;
    }
    const CScriptRun run = RunScriptClient(client.script, refusal.pszUrl, scratch, kClientLimitMs, EnvironmentOf(refusal));
    ASSERT_FALSE(run.child.bTimedOut) << Describe(run.child);
    if (IsDocumentClient(client.script))
    {
        // msxml reports its own parse error, not the handler's code.
        EXPECT_EQ(0u, run.sResult.rfind("error 0x", 0)) << Describe(run.child);
    }
    else
    {
        EXPECT_EQ(0u, run.sResult.rfind("error " + sExpectedCode, 0)) << Describe(run.child);
    }
}

std::string RefusalCaseName(const testing::TestParamInfo<Refusal::ParamType>& testInfo)
{
    return std::string(std::get<0>(testInfo.param).pszName) + "_" + std::get<1>(testInfo.param).pszName;
}

INSTANTIATE_TEST_SUITE_P(Msxml, Refusal,
                         testing::Combine(testing::ValuesIn(kRefusals), testing::ValuesIn(kMsxmlClients)),
                         RefusalCaseName);
INSTANTIATE_TEST_SUITE_P(QmFetch, Refusal,
                         testing::Combine(testing::ValuesIn(kRefusals), testing::ValuesIn(kQmFetchClients)),
                         RefusalCaseName);
INSTANTIATE_TEST_SUITE_P(Sync, Refusal,
                         testing::Combine(testing::ValuesIn(kRefusals), testing::ValuesIn(kSyncClients)),
                         RefusalCaseName);
} // namespace
} // namespace e2e
