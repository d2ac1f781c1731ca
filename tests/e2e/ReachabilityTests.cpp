// qmfetch --explain on whether urlmon reaches the handler at all, against
// a real fetch: the registration is changed one way at a time (removed,
// made per user only, its server file missing or of the other bitness, its
// class missing, its class id malformed) and put back by regsvr32 after each
// case. Also a "Common" value in the registry view the handler does not read.
// One program, run once, after the tests that need the registration and
// before the unregistration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "common/WinResources.h"
#include "tests/e2e/Clients.h"
#include "tests/e2e/JsonOutput.h"

namespace e2e
{
namespace
{
using nlohmann::json;

const std::wstring kClassKey = std::wstring(L"Software\\Classes\\CLSID\\") + kClsidQuillmarshOLE;
constexpr wchar_t kSchemeKey[] = L"Software\\Classes\\PROTOCOLS\\Handler\\quillmarsh";

CChildResult Regsvr(const std::vector<std::wstring>& arguments)
{
    return RunChild(SystemProgram(L"regsvr32.exe"), arguments, 60000);
}

void SetMachineText(const std::wstring& sKey, const wchar_t* pszName, const std::wstring& sValue)
{
    const LSTATUS status =
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, sKey.c_str(), pszName, REG_SZ, sValue.c_str(),
                          static_cast<DWORD>((sValue.size() + 1) * sizeof(wchar_t)));
    ASSERT_EQ(ERROR_SUCCESS, status) << testpaths::Narrow(sKey);
}

// A DLL of the other bitness than this process, copied where the test
// owns it.
std::wstring OtherBitnessDll(const CScratchFolder& scratch)
{
#ifdef _WIN64
    const wchar_t* pszSource = L"C:\\windows\\syswow64\\msxml3.dll";
#else
    const wchar_t* pszSource = L"C:\\windows\\sysnative\\msxml3.dll";
#endif
    const std::wstring sCopy = scratch.File(L"Quillmarsh.dll");
    EXPECT_TRUE(::CopyFileW(pszSource, sCopy.c_str(), FALSE)) << ::GetLastError();
    return sCopy;
}

struct CReachCase
{
    const char* pszName;
    // Changes the registration; the scratch folder is the case's own.
    void (*pfnArrange)(const CScratchFolder& scratch);
    HRESULT hrExpected;
    // In reachability.why; null when reachable.
    const char* pszWhy;
    // Undoes what regsvr32 /s does not.
    void (*pfnRestore)() = nullptr;
};

const CReachCase kReachCases[] = {
    {"Registered", [](const CScratchFolder&) {}, S_OK, nullptr},
    {"NotRegistered", [](const CScratchFolder&) { ASSERT_EQ(0u, Regsvr({L"/u", L"/s", ServerDll()}).dwExitCode); },
     MK_E_SYNTAX, "the scheme is not registered"},
    {"RegisteredPerUserOnly",
     [](const CScratchFolder&) {
         ASSERT_EQ(0u, Regsvr({L"/u", L"/s", ServerDll()}).dwExitCode);
         ASSERT_EQ(0u, Regsvr({L"/s", L"/n", L"/i:user", ServerDll()}).dwExitCode);
     },
     // Wine runs every process elevated, as an administrator's full token.
     MK_E_SYNTAX, "it is registered per user (HKCU\\Software\\Classes\\PROTOCOLS\\Handler\\quillmarsh), which "
                  "HKEY_CLASSES_ROOT does not show in this process, so urlmon does not see it, and this process is "
                  "elevated",
     [] { EXPECT_EQ(0u, Regsvr({L"/u", L"/s", L"/n", L"/i:user", ServerDll()}).dwExitCode); }},
    {"ServerFileMissing",
     [](const CScratchFolder& scratch) {
         SetMachineText(kClassKey + L"\\InprocServer32", nullptr, scratch.File(L"Quillmarsh.dll"));
     },
     MK_E_SYNTAX, "is not there"},
    {"ServerOfTheOtherBitness",
     [](const CScratchFolder& scratch) {
         SetMachineText(kClassKey + L"\\InprocServer32", nullptr, OtherBitnessDll(scratch));
     },
     MK_E_SYNTAX, "process cannot load it"},
    {"ClassNotRegistered",
     [](const CScratchFolder&) {
         ASSERT_EQ(ERROR_SUCCESS, ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey.c_str()));
     },
     MK_E_SYNTAX, "the class is not registered"},
    {"ClassIdMalformed", [](const CScratchFolder&) { SetMachineText(kSchemeKey, L"CLSID", L"{not-a-class}"); },
     CO_E_CLASSSTRING, "is no class id"},
};

void PrintTo(const CReachCase& reachCase, std::ostream* pOut)
{
    *pOut << reachCase.pszName;
}


class Reachability : public testing::TestWithParam<CReachCase>
{
protected:
    void TearDown() override
    {
        if (GetParam().pfnRestore != nullptr)
            GetParam().pfnRestore();
        const CChildResult registered = Regsvr({L"/s", ServerDll()});
        EXPECT_EQ(0u, registered.dwExitCode) << Describe(registered);
    }
};

TEST_P(Reachability, IsWhatARealFetchMeets)
{
    const CReachCase& reachCase = GetParam();
    CScratchFolder scratch;
    reachCase.pfnArrange(scratch);
    if (HasFatalFailure())
        return;
    const std::wstring sUrl = SampleUrl(L"index.html");

    const CChildResult explained = RunQmFetch({L"--explain", L"--json", sUrl});
    const CChildResult fetched = RunQmFetch({sUrl});
    const CChildResult text = RunQmFetch({L"--explain", sUrl});
    const CChildResult checked = RunQmFetch({L"--check", sUrl});
    ASSERT_FALSE(explained.bTimedOut) << Describe(explained);
    ASSERT_FALSE(fetched.bTimedOut) << Describe(fetched);

    const std::string sFetchResult = ReportValue(fetched.sErr, "result:").substr(0, 10);
    EXPECT_EQ(HexCode(static_cast<DWORD>(reachCase.hrExpected)), sFetchResult) << Describe(fetched);
    const json verdict = ParseJson(explained);
    ASSERT_TRUE(verdict.is_object()) << Describe(explained);
    EXPECT_EQ(sFetchResult, verdict.value("result", "")) << Describe(explained);
    EXPECT_EQ(fetched.dwExitCode, explained.dwExitCode) << Describe(explained);
    EXPECT_EQ(fetched.dwExitCode, text.dwExitCode) << Describe(text);
    // The handler's own decision is the same in every case.
    EXPECT_EQ("served", verdict.value("reason", ""));
    EXPECT_EQ("0x00000000", verdict.value("handlerResult", ""));

    const bool bReachable = reachCase.pszWhy == nullptr;
    // --check meets the page as the fetch does.
    EXPECT_EQ(bReachable ? 0u : 1u, checked.dwExitCode) << Describe(checked);
    const std::string sCheckedLine = (bReachable ? "served       " : "not reached  ") + testpaths::Narrow(sUrl) + "  ";
    EXPECT_EQ(0u, checked.sOut.rfind(sCheckedLine, 0)) << checked.sOut;
    if (!bReachable)
    {
        EXPECT_NE(std::string::npos, checked.sOut.substr(0, checked.sOut.find('\n')).find(reachCase.pszWhy))
            << checked.sOut;
    }
    EXPECT_EQ(bReachable, verdict.value("reachable", !bReachable)) << Describe(explained);
    EXPECT_EQ(bReachable ? "served" : "unreachable", verdict.value("verdict", "")) << Describe(explained);
    EXPECT_EQ(bReachable, verdict.contains("size")) << Describe(explained);
    if (bReachable)
    {
        EXPECT_EQ("yes", ReportValue(text.sOut, "reachable:")) << text.sOut;
        EXPECT_EQ("served", ReportValue(text.sOut, "verdict:")) << text.sOut;
        return;
    }
    EXPECT_NE(std::string::npos, verdict["reachability"].value("why", "").find(reachCase.pszWhy)) << Describe(explained);
    EXPECT_EQ(0u, ReportValue(text.sOut, "reachable:").rfind("no: ", 0)) << text.sOut;
    EXPECT_EQ(0u, ReportValue(text.sOut, "verdict:").rfind("not reached: ", 0)) << text.sOut;
    EXPECT_EQ(std::string::npos, text.sOut.find("\nsize:")) << text.sOut;
}

INSTANTIATE_TEST_SUITE_P(Registration, Reachability, testing::ValuesIn(kReachCases),
                         [](const testing::TestParamInfo<CReachCase>& testInfo) { return testInfo.param.pszName; });

// The handler reads "Common" in the 32-bit view only; a value in the 64-bit
// view names a shared folder whose list it never reads.
TEST(NearMiss, NamesACommonValueInTheOtherRegistryView)
{
    constexpr wchar_t kToolbarKey[] = L"SOFTWARE\\Tavrin Toolbar";
    CUniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kToolbarKey, 0, nullptr, 0,
                                               KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr));
    const std::wstring sName = L"Elsewhere Suite";
    ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key.get(), L"Common", 0, REG_SZ, reinterpret_cast<const BYTE*>(sName.c_str()),
                                              static_cast<DWORD>((sName.size() + 1) * sizeof(wchar_t))));
    CScratchFolder commonFiles;
    testpaths::WriteFileBytes(commonFiles.File(L"Elsewhere Suite\\InstalledProducts.ini"),
                              "[InstalledProducts]\r\ndependencies=QmSample\r\n");
    const CEnvironmentChanges environment = {{L"COMMONPROGRAMFILES", commonFiles.Path()},
                                             {L"CommonProgramFiles(x86)", commonFiles.Path()}};
    const std::wstring sUrl = SampleUrl(L"index.html");

    const CChildResult explained = RunQmFetch({L"--explain", L"--json", sUrl}, kClientLimitMs, environment);
    const CChildResult fetched = RunQmFetch({sUrl}, kClientLimitMs, environment);
    ::RegDeleteValueW(key.get(), L"Common");

    EXPECT_EQ("0x800C0005", ReportValue(fetched.sErr, "result:").substr(0, 10)) << Describe(fetched);
    EXPECT_EQ(fetched.dwExitCode, explained.dwExitCode);
    const json verdict = ParseJson(explained);
    ASSERT_TRUE(verdict.is_object()) << Describe(explained);
    EXPECT_EQ("list-missing", verdict.value("reason", ""));
    EXPECT_EQ("default", verdict.value("commonNameSource", ""));
    ASSERT_EQ(1u, verdict["nearMisses"].size()) << Describe(explained);
    const std::string sNearMiss = verdict["nearMisses"][0];
    EXPECT_EQ(0u, sNearMiss.rfind("HKLM\\SOFTWARE\\Tavrin Toolbar has \"Common\" = \"Elsewhere Suite\" in the 64-bit "
                                  "registry view, which the handler does not read",
                                  0))
        << sNearMiss;
    EXPECT_NE(std::string::npos, sNearMiss.find("Elsewhere Suite\\InstalledProducts.ini exists, and it lists \"QmSample\""))
        << sNearMiss;
}
} // namespace
} // namespace e2e
