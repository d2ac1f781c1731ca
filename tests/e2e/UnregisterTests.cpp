// The last step of the end-to-end run: regsvr32 /u removes what the
// registration wrote, keeps the shared keys, and the scheme is unknown again.
// One program, run once, after every other end-to-end test.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <string>

#include "common/WinResources.h"
#include "tests/e2e/Clients.h"

namespace e2e
{
namespace
{
// Keys under the classes root, as a 32-bit process sees them.
const wchar_t* const kRemovedKeys[] = {
    L"AppID\\{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}",
    L"AppID\\Quillmarsh.DLL",
    L"Quillmarsh.QuillmarshOLE.1",
    L"Quillmarsh.QuillmarshOLE",
    L"CLSID\\{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}",
    L"PROTOCOLS\\Handler\\quillmarsh",
    // Written by the platform's type-library and proxy/stub services.
    L"TypeLib\\{E2817B3C-6A05-4C9D-8F14-93D5A0C7B26E}",
    L"Interface\\{0C6F5A28-D94E-4B73-A1C2-5E8B37F90D41}",
    L"CLSID\\{0C6F5A28-D94E-4B73-A1C2-5E8B37F90D41}",
};

const wchar_t* const kKeptKeys[] = {L"AppID", L"CLSID", L"PROTOCOLS", L"PROTOCOLS\\Handler"};

bool KeyExists(const wchar_t* pszKey)
{
    CUniqueRegKey key;
    return ::RegOpenKeyExW(HKEY_CLASSES_ROOT, pszKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

class Unregistration : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        for (const wchar_t* pszKey : kRemovedKeys)
            s_before[pszKey] = KeyExists(pszKey);
        s_regsvr = RunChild(SystemProgram(L"regsvr32.exe"), {L"/u", L"/s", ServerDll()}, 60000);
    }

    static std::map<std::wstring, bool> s_before;
    static CChildResult s_regsvr;
};

std::map<std::wstring, bool> Unregistration::s_before;
CChildResult Unregistration::s_regsvr;

TEST_F(Unregistration, RegsvrSucceeds)
{
    ASSERT_FALSE(s_regsvr.bTimedOut) << Describe(s_regsvr);
    EXPECT_EQ(0u, s_regsvr.dwExitCode) << Describe(s_regsvr);
}

TEST_F(Unregistration, RemovesWhatTheRegistrationWrote)
{
    for (const wchar_t* pszKey : kRemovedKeys)
    {
        // A key that was never there proves nothing about its removal.
        EXPECT_TRUE(s_before[pszKey]) << testpaths::Narrow(pszKey) << " was not registered";
        EXPECT_FALSE(KeyExists(pszKey)) << testpaths::Narrow(pszKey) << " is still there";
    }
}

TEST_F(Unregistration, KeepsTheSharedKeys)
{
    for (const wchar_t* pszKey : kKeptKeys)
        EXPECT_TRUE(KeyExists(pszKey)) << testpaths::Narrow(pszKey);
}

// Afterwards a quillmarsh: request fails exactly as one of a scheme that
// was never registered.
TEST_F(Unregistration, RequestsFailAsForAnUnknownScheme)
{
    const std::wstring sUrl = SampleUrl(L"index.html");
    const std::wstring sUnknown = L"qmnever://QmSample/index.html";

    const CChildResult fetched = RunQmFetch({sUrl});
    const CChildResult unknown = RunQmFetch({sUnknown});
    ASSERT_FALSE(fetched.bTimedOut) << Describe(fetched);
    ASSERT_FALSE(unknown.bTimedOut) << Describe(unknown);
    EXPECT_NE(0u, unknown.dwExitCode) << Describe(unknown);
    EXPECT_EQ(unknown.dwExitCode, fetched.dwExitCode) << Describe(fetched);
    EXPECT_EQ(ReportValue(unknown.sErr, "result:"), ReportValue(fetched.sErr, "result:"));
    EXPECT_TRUE(fetched.sOut.empty());

    for (const EScriptClient client : {EScriptClient::XmlHttp30Sync, EScriptClient::XmlHttp60Async})
    {
        CScratchFolder scratch;
        const CScriptRun served = RunScriptClient(client, sUrl, scratch);
        const CScriptRun never = RunScriptClient(client, sUnknown, scratch);
        ASSERT_FALSE(served.child.bTimedOut) << Describe(served.child);
        ASSERT_FALSE(never.child.bTimedOut) << Describe(never.child);
        // "error 0x........": the code, not the text that may name the URL.
        ASSERT_EQ(0u, never.sResult.rfind("error 0x", 0)) << Describe(never.child);
        EXPECT_EQ(never.sResult.substr(0, 16), served.sResult.substr(0, 16)) << Describe(served.child);
    }
}
// The explanation still runs the handler's own decision in qmfetch's
// process, and says that urlmon no longer reaches the handler: its result is
// the fetch's.
TEST_F(Unregistration, LeavesTheExplanationSayingTheHandlerIsNotReached)
{
    const CChildResult explained = RunQmFetch({L"--explain", SampleUrl(L"index.html")});
    const CChildResult fetched = RunQmFetch({SampleUrl(L"index.html")});

    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    EXPECT_NE(0u, fetched.dwExitCode) << Describe(fetched);
    EXPECT_EQ(fetched.dwExitCode, explained.dwExitCode) << Describe(explained);
    EXPECT_EQ(0u, ReportValue(explained.sOut, "verdict:").rfind("not reached: ", 0)) << explained.sOut;
    EXPECT_EQ(0u, ReportValue(explained.sOut, "reason:").rfind("served: ", 0)) << explained.sOut;
    EXPECT_EQ(0u, ReportValue(explained.sOut, "reachable:").rfind("no: ", 0)) << explained.sOut;
}
} // namespace
} // namespace e2e
