// DllRegisterServer, DllUnregisterServer and DllInstall of the built DLL, and
// regsvr32 itself, on the real registry of the test prefix. They write the
// machine's classes: every test here holds RESOURCE_LOCK
// quillmarsh_registration and leaves the library unregistered.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RegistrationProbe.h"
#include "registrar/Registrar.h"
#include "tests/support/TestPaths.h"

using namespace regprobe;
using registrar_script::EScriptError;

namespace
{
const std::wstring kClsidKey = std::wstring(L"CLSID\\") + kClsid;

struct CEntry
{
    std::wstring m_sKey;
    const wchar_t* m_pszValue; // null: the default value
    std::optional<std::wstring> m_sData; // nothing: the key carries no such value
};

// Every key and value the two scripts write, for a library at sDll.
std::vector<CEntry> ScriptEntries(const std::wstring& sDll)
{
    const std::wstring sProgId = L"Quillmarsh.QuillmarshOLE.1";
    const std::wstring sIndependent = L"Quillmarsh.QuillmarshOLE";
    return {
        {std::wstring(L"AppID\\") + kAppId, nullptr, L"Quillmarsh"},
        {L"AppID\\Quillmarsh.DLL", L"AppID", kAppId},
        {sProgId, nullptr, L"QuillmarshOLE Class"},
        {sProgId + L"\\CLSID", nullptr, kClsid},
        {sIndependent, nullptr, L"QuillmarshOLE Class"},
        {sIndependent + L"\\CLSID", nullptr, kClsid},
        {sIndependent + L"\\CurVer", nullptr, sProgId},
        {kClsidKey, nullptr, L"QuillmarshOLE Class"},
        {kClsidKey + L"\\ProgID", nullptr, sProgId},
        {kClsidKey + L"\\VersionIndependentProgID", nullptr, sIndependent},
        {kClsidKey + L"\\Programmable", nullptr, std::nullopt},
        {kClsidKey + L"\\InprocServer32", nullptr, sDll},
        {kClsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {kClsidKey + L"\\TypeLib", nullptr, kLibId},
        {L"PROTOCOLS\\Handler\\quillmarsh", nullptr, L"quillmarsh: protocol OLE"},
        {L"PROTOCOLS\\Handler\\quillmarsh", L"CLSID", kClsid},
    };
}

// The proxy/stub's entries as the RPC runtime writes them: the interface's
// stub class, and that class with this library as its server.
std::vector<CEntry> ProxyStubEntries(const std::wstring& sDll)
{
    const std::wstring sInterface = std::wstring(L"Interface\\") + kInterfaceId;
    const std::wstring sClass = std::wstring(L"CLSID\\") + kInterfaceId;
    return {
        {sInterface + L"\\ProxyStubClsid32", nullptr, kInterfaceId},
        {sClass, nullptr, L"PSFactoryBuffer"},
        {sClass + L"\\InProcServer32", nullptr, sDll},
        {sClass + L"\\InProcServer32", L"ThreadingModel", L"Both"},
    };
}

// What unregistration removes, and what it keeps.
const wchar_t* const kRemovedKeys[] = {
    L"AppID\\{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}",
    L"AppID\\Quillmarsh.DLL",
    L"Quillmarsh.QuillmarshOLE.1",
    L"Quillmarsh.QuillmarshOLE",
    L"CLSID\\{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}",
    L"PROTOCOLS\\Handler\\quillmarsh",
};
const wchar_t* const kKeptKeys[] = {L"AppID", L"CLSID", L"PROTOCOLS", L"PROTOCOLS\\Handler"};

void ExpectEntries(EClasses eClasses, const std::vector<CEntry>& entries)
{
    for (const CEntry& entry : entries)
    {
        const std::wstring sPath = ClassesPath(eClasses, entry.m_sKey);
        EXPECT_TRUE(KeyExists(ClassesHive(eClasses), sPath)) << testpaths::Narrow(sPath);
        EXPECT_EQ(ReadString(ClassesHive(eClasses), sPath, entry.m_pszValue), entry.m_sData)
            << testpaths::Narrow(sPath) << " " << (entry.m_pszValue ? testpaths::Narrow(entry.m_pszValue) : "");
    }
}

void ExpectRegistered(EClasses eClasses, const std::wstring& sDll)
{
    ExpectEntries(eClasses, ScriptEntries(sDll));
}

void ExpectUnregistered(EClasses eClasses)
{
    for (const wchar_t* pszKey : kRemovedKeys)
        EXPECT_FALSE(KeyExists(ClassesHive(eClasses), ClassesPath(eClasses, pszKey))) << testpaths::Narrow(pszKey);
}

void ExpectSharedKeysKept(EClasses eClasses)
{
    for (const wchar_t* pszKey : kKeptKeys)
        EXPECT_TRUE(KeyExists(ClassesHive(eClasses), ClassesPath(eClasses, pszKey))) << testpaths::Narrow(pszKey);
}

// The entries of the platform's services: the type library (machine-wide
// under Wine even when asked per user) and the proxy/stub.
std::optional<std::wstring> RegisteredTypeLibPath()
{
    // The type library's platform entry follows the DLL's bitness.
#ifdef _WIN64
    const std::wstring sKey = std::wstring(L"TypeLib\\") + kLibId + L"\\1.0\\0\\win64";
#else
    const std::wstring sKey = std::wstring(L"TypeLib\\") + kLibId + L"\\1.0\\0\\win32";
#endif
    if (auto sPath = ReadString(HKEY_CURRENT_USER, ClassesPath(EClasses::User, sKey), nullptr))
        return sPath;
    return ReadString(HKEY_LOCAL_MACHINE, ClassesPath(EClasses::Machine, sKey), nullptr);
}

std::optional<std::wstring> RegisteredProxyStubServer()
{
    const std::wstring sInterface = std::wstring(L"Interface\\") + kInterfaceId + L"\\ProxyStubClsid32";
    if (ReadString(HKEY_CLASSES_ROOT, sInterface, nullptr) != std::wstring(kInterfaceId))
        return std::nullopt;
    return ReadString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kInterfaceId + L"\\InprocServer32", nullptr);
}

// A path of exactly nLength characters: sBase, filler folders, sFile.
std::wstring PathOfLength(const std::wstring& sBase, std::size_t nLength, const std::wstring& sFile)
{
    std::wstring sPath = sBase;
    const std::size_t nTarget = nLength - sFile.size() - 1;
    while (sPath.size() + 1 < nTarget)
    {
        // Each folder adds "\" and a name of 1 to 100 characters; never
        // leave a remainder of 1, which no folder can fill.
        const std::size_t nRemaining = nTarget - sPath.size();
        std::size_t nName = nRemaining - 1;
        if (nName > 100)
            nName = nRemaining - 101 >= 2 ? 100 : 98;
        sPath += L"\\" + std::wstring(nName, L'd');
    }
    return sPath + L"\\" + sFile;
}

class RegistrationTest : public ::testing::Test
{
protected:
    RegistrationTest() { RemoveAllRegistrations(); }
    ~RegistrationTest() override
    {
        RemoveAllRegistrations();
        ::SetThreadLocale(m_lcidBefore);
    }

    const std::wstring m_sDll = BuiltDllPath();
    const LCID m_lcidBefore = ::GetThreadLocale();
};

// A copy of the DLL in a folder of its own, removed with it.
class RegistrationCopyTest : public RegistrationTest
{
protected:
    RegistrationCopyTest() : m_folder(TempFolder() + L"\\" + testpaths::UniqueName(L"qmcopy")) {}

    std::wstring Copy(const std::wstring& sRelative)
    {
        std::wstring sPath = m_folder.Path() + L"\\" + sRelative;
        CopyBuiltDll(sPath);
        return sPath;
    }

    testpaths::CScopedFolder m_folder;
};

const LCID kGerman = MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT);
} // namespace

TEST_F(RegistrationTest, RegisterServerWritesEveryEntryMachineWide)
{
    CServerLibrary server(m_sDll);

    ASSERT_EQ(server.Register(), S_OK);

    ExpectRegistered(EClasses::Machine, m_sDll);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ClassesPath(EClasses::User, kClsidKey)));
    EXPECT_EQ(RegisteredTypeLibPath(), m_sDll);
    EXPECT_EQ(RegisteredProxyStubServer(), m_sDll);
}

TEST_F(RegistrationTest, UnregisterServerRemovesItsEntriesAndKeepsTheSharedKeys)
{
    CServerLibrary server(m_sDll);
    ASSERT_EQ(server.Register(), S_OK);

    ASSERT_EQ(server.Unregister(), S_OK);

    ExpectUnregistered(EClasses::Machine);
    ExpectSharedKeysKept(EClasses::Machine);
    EXPECT_FALSE(RegisteredTypeLibPath());
    EXPECT_FALSE(RegisteredProxyStubServer());

    // Unregistering what is not registered is no failure.
    EXPECT_EQ(server.Unregister(), S_OK);
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetAndDropsForeignEntriesOfForceRemoveKeys)
{
    CServerLibrary server(m_sDll);
    ASSERT_EQ(server.Register(), S_OK);
    const std::wstring sScheme = L"PROTOCOLS\\Handler\\quillmarsh";
    WriteString(HKEY_CLASSES_ROOT, kClsidKey, L"Foreign", L"x");
    WriteString(HKEY_CLASSES_ROOT, kClsidKey + L"\\ForeignKey", nullptr, L"x");
    WriteString(HKEY_CLASSES_ROOT, sScheme, L"Foreign", L"x");

    ASSERT_EQ(server.Register(), S_OK);

    ExpectRegistered(EClasses::Machine, m_sDll);
    EXPECT_FALSE(ReadString(HKEY_CLASSES_ROOT, kClsidKey, L"Foreign"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey + L"\\ForeignKey"));
    EXPECT_FALSE(ReadString(HKEY_CLASSES_ROOT, sScheme, L"Foreign"));

    ASSERT_EQ(server.Unregister(), S_OK);
    ExpectUnregistered(EClasses::Machine);
}

namespace
{
// What Wine 8's per-user type library call writes machine-wide besides
// TypeLib\{library}, in each view: the interface's key, with the automation
// marshaler as its proxy/stub. None of the proxy/stub's own entries.
std::set<std::wstring> TypeLibInterfaceLines()
{
    const std::wstring sInterface = std::wstring(L"Interface\\") + kInterfaceId;
    const std::wstring sMarshaler = L"{00020424-0000-0000-C000-000000000046}";
    const std::wstring aLines[] = {
        sInterface + L"\\",
        sInterface + L" [@] = IQuillmarshOLE",
        sInterface + L"\\ProxyStubClsid\\",
        sInterface + L"\\ProxyStubClsid [@] = " + sMarshaler,
        sInterface + L"\\ProxyStubClsid32\\",
        sInterface + L"\\ProxyStubClsid32 [@] = " + sMarshaler,
        sInterface + L"\\TypeLib\\",
        sInterface + L"\\TypeLib [@] = " + kLibId,
        sInterface + L"\\TypeLib [Version] = 1.0",
    };
    std::set<std::wstring> lines;
    for (const wchar_t* pszView : {L"32 ", L"64 "})
    {
        for (const std::wstring& sLine : aLines)
            lines.insert(pszView + sLine);
    }
    return lines;
}
} // namespace

// A standard user cannot write the machine's classes: a per-user
// registration writes none of its own there, the proxy/stub included.
TEST_F(RegistrationTest, InstallForUserWritesNothingOfItsOwnUnderTheMachinesClasses)
{
    CServerLibrary server(m_sDll);
    const std::wstring sInterface = std::wstring(L"Interface\\") + kInterfaceId;
    const CMachineClassesWatch machine({L"CLSID", L"Interface"});

    ASSERT_EQ(server.Install(TRUE, L"USER"), S_OK);

    ExpectRegistered(EClasses::User, m_sDll);
    ExpectEntries(EClasses::User, ProxyStubEntries(m_sDll));
    ExpectUnregistered(EClasses::Machine);
    // The type library's, and only those.
    EXPECT_EQ(machine.Changes(), (std::set<std::wstring>{L"+ 32 " + sInterface, L"+ 64 " + sInterface}));
    EXPECT_EQ(MachineClassesLines({sInterface}), TypeLibInterfaceLines());
    EXPECT_EQ(RegisteredTypeLibPath(), m_sDll);
    // Wine's HKCR shows no per-user class: it would only through the override.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey)) << "HKCR still stands for the user's classes";

    ASSERT_EQ(server.Install(FALSE, L"user"), S_OK);

    ExpectUnregistered(EClasses::User);
    for (const CEntry& entry : ProxyStubEntries(m_sDll))
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ClassesPath(EClasses::User, entry.m_sKey)))
            << testpaths::Narrow(entry.m_sKey);
    ExpectSharedKeysKept(EClasses::User);
    EXPECT_FALSE(RegisteredTypeLibPath());
    EXPECT_EQ(machine.Changes(), std::set<std::wstring>());
}

struct CCommandLineCase
{
    const char* m_pszWhat;
    const wchar_t* m_pszCmdLine;
    bool m_bPerUser;
};

// Test names show the case, not its bytes.
void PrintTo(const CCommandLineCase& test, std::ostream* pStream)
{
    *pStream << test.m_pszWhat;
}


class RegistrationCommandLineTest : public RegistrationTest, public ::testing::WithParamInterface<CCommandLineCase>
{
};

TEST_P(RegistrationCommandLineTest, ChoosesWhereTheScriptsGo)
{
    CServerLibrary server(m_sDll);
    const EClasses eChosen = GetParam().m_bPerUser ? EClasses::User : EClasses::Machine;
    const EClasses eOther = GetParam().m_bPerUser ? EClasses::Machine : EClasses::User;

    ASSERT_EQ(server.Install(TRUE, GetParam().m_pszCmdLine), S_OK);
    EXPECT_EQ(ReadString(ClassesHive(eChosen), ClassesPath(eChosen, kClsidKey + L"\\InprocServer32"), nullptr),
              m_sDll);
    EXPECT_FALSE(KeyExists(ClassesHive(eOther), ClassesPath(eOther, kClsidKey)));

    ASSERT_EQ(server.Install(FALSE, GetParam().m_pszCmdLine), S_OK);
    ExpectUnregistered(eChosen);
}

INSTANTIATE_TEST_SUITE_P(Table, RegistrationCommandLineTest,
                         ::testing::Values(CCommandLineCase{"lower", L"user", true},
                                           CCommandLineCase{"mixed", L"uSeR", true},
                                           CCommandLineCase{"longer", L"users", false},
                                           CCommandLineCase{"trailing_space", L"user ", false},
                                           CCommandLineCase{"shorter", L"use", false},
                                           CCommandLineCase{"empty", L"", false},
                                           CCommandLineCase{"none", nullptr, false}),
                         [](const ::testing::TestParamInfo<CCommandLineCase>& testInfo) {
                             return std::string(testInfo.param.m_pszWhat);
                         });

TEST_F(RegistrationTest, PerUserSwitchLastsOnlyForItsInstallCall)
{
    CServerLibrary server(m_sDll);
    ASSERT_EQ(server.Install(TRUE, L"user"), S_OK);

    ASSERT_EQ(server.Register(), S_OK);

    ExpectRegistered(EClasses::Machine, m_sDll);
    ExpectEntries(EClasses::Machine, ProxyStubEntries(m_sDll));
    ASSERT_EQ(server.Unregister(), S_OK);
    ExpectUnregistered(EClasses::Machine);
    EXPECT_FALSE(RegisteredProxyStubServer());
    SCOPED_TRACE("the machine-wide runs leave the user's entries alone");
    ExpectRegistered(EClasses::User, m_sDll);
    ExpectEntries(EClasses::User, ProxyStubEntries(m_sDll));
    ASSERT_EQ(server.Install(FALSE, L"user"), S_OK);
    ExpectUnregistered(EClasses::User);
}

TEST_F(RegistrationTest, ThreadLocaleComesBackAfterEveryExport)
{
    CServerLibrary server(m_sDll);
    ASSERT_TRUE(::SetThreadLocale(kGerman));

    EXPECT_EQ(server.Register(), S_OK);
    EXPECT_EQ(::GetThreadLocale(), kGerman);
    EXPECT_EQ(server.Unregister(), S_OK);
    EXPECT_EQ(::GetThreadLocale(), kGerman);
    EXPECT_EQ(server.Install(TRUE, L"user"), S_OK);
    EXPECT_EQ(::GetThreadLocale(), kGerman);
    EXPECT_EQ(server.Install(FALSE, L"user"), S_OK);
    EXPECT_EQ(::GetThreadLocale(), kGerman);
}

TEST_F(RegistrationCopyTest, PathWithAQuoteLandsInInprocServer32AsOnDisk)
{
    const std::wstring sDll = Copy(L"O'Brien's\\Quillmarsh.dll");
    CServerLibrary server(sDll);

    ASSERT_EQ(server.Register(), S_OK);

    ExpectRegistered(EClasses::Machine, sDll);
    EXPECT_EQ(RegisteredTypeLibPath(), sDll);
    ASSERT_EQ(server.Unregister(), S_OK);
    ExpectUnregistered(EClasses::Machine);
}

TEST_F(RegistrationCopyTest, LibraryPathOf259CharactersRegisters)
{
    const std::wstring sDll = PathOfLength(m_folder.Path(), 259, L"Quillmarsh.dll");
    ASSERT_EQ(sDll.size(), 259u);
    CopyBuiltDll(sDll);
    CServerLibrary server(sDll);

    ASSERT_EQ(server.Register(), S_OK);

    ExpectRegistered(EClasses::Machine, sDll);
    ASSERT_EQ(server.Unregister(), S_OK);
    ExpectUnregistered(EClasses::Machine);
}

TEST_F(RegistrationCopyTest, LibraryPathOf260CharactersFailsEveryExportBeforeWriting)
{
    const std::wstring sDll = PathOfLength(m_folder.Path(), 260, L"Quillmarsh.dll");
    ASSERT_EQ(sDll.size(), 260u);
    CopyBuiltDll(sDll);
    CServerLibrary server(sDll);
    ASSERT_TRUE(::SetThreadLocale(kGerman));
    const HRESULT hrTooLong = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

    EXPECT_EQ(server.Register(), hrTooLong);
    EXPECT_EQ(::GetThreadLocale(), kGerman);
    EXPECT_EQ(server.Unregister(), hrTooLong);
    EXPECT_EQ(server.Install(TRUE, nullptr), hrTooLong);
    EXPECT_EQ(server.Install(FALSE, L"user"), hrTooLong);
    EXPECT_EQ(::GetThreadLocale(), kGerman);

    for (EClasses eClasses : {EClasses::Machine, EClasses::User})
        ExpectUnregistered(eClasses);
    EXPECT_FALSE(RegisteredTypeLibPath());
    EXPECT_FALSE(RegisteredProxyStubServer());
}

// A non-volatile key cannot be made under a volatile one: the class script
// fails at its second key's CLSID subkey.
class RegistrationMidwayFailureTest : public RegistrationTest
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Quillmarsh.QuillmarshOLE", 0, nullptr, REG_OPTION_VOLATILE,
                                    KEY_READ, nullptr, m_hVolatile.put(), nullptr),
                  ERROR_SUCCESS);
    }

    CUniqueRegKey m_hVolatile;
    const HRESULT m_hrExpected = HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE);
};

TEST_F(RegistrationMidwayFailureTest, RegisterServerStopsThereAndUndoesNothing)
{
    CServerLibrary server(m_sDll);
    ASSERT_TRUE(::SetThreadLocale(kGerman));

    EXPECT_EQ(server.Register(), m_hrExpected);

    EXPECT_EQ(::GetThreadLocale(), kGerman);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"AppID\\Quillmarsh.DLL", L"AppID"), std::wstring(kAppId));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"Quillmarsh.QuillmarshOLE.1\\CLSID"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey)) << "nothing after the failing key";
    EXPECT_FALSE(RegisteredTypeLibPath());
    EXPECT_FALSE(RegisteredProxyStubServer());
}

TEST_F(RegistrationMidwayFailureTest, InstallUnregistersAfterwardsAndReturnsTheRegistrationsFailure)
{
    CServerLibrary server(m_sDll);

    EXPECT_EQ(server.Install(TRUE, nullptr), m_hrExpected);

    ExpectUnregistered(EClasses::Machine);
    ExpectSharedKeysKept(EClasses::Machine);
    EXPECT_FALSE(RegisteredTypeLibPath());
    EXPECT_FALSE(RegisteredProxyStubServer());
}

TEST_F(RegistrationCopyTest, ClassScriptThatDoesNotParseWritesNoneOfItself)
{
    const std::wstring sDll = Copy(L"Quillmarsh.dll");
    // The class script with its last closing brace missing.
    ReplaceResource(sDll, L"REGISTRY", 102,
                    "HKCR\r\n{\r\n\tQuillmarsh.QuillmarshOLE.1 = s 'QuillmarshOLE Class'\r\n"
                    "\tNoRemove CLSID\r\n\t{\r\n\t\tForceRemove {5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}\r\n\t}\r\n");
    CServerLibrary server(sDll);
    const HRESULT hrRefused = ScriptErrorResult(EScriptError::UnbalancedBraces);

    EXPECT_EQ(server.Install(TRUE, nullptr), hrRefused);

    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Quillmarsh.QuillmarshOLE.1"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
    EXPECT_FALSE(RegisteredTypeLibPath());
    // The unregistration that follows stops at the same script, before the
    // APPID script: its entries stay.
    EXPECT_EQ(server.Unregister(), hrRefused);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"AppID\\Quillmarsh.DLL"));
}

struct CRegsvr32Case
{
    const char* m_pszWhat;
    const wchar_t* m_pszRegister;
    const wchar_t* m_pszUnregister;
    EClasses m_eClasses;
};

// Test names show the case, not its bytes.
void PrintTo(const CRegsvr32Case& test, std::ostream* pStream)
{
    *pStream << test.m_pszWhat;
}


class RegistrationRegsvr32Test : public RegistrationTest, public ::testing::WithParamInterface<CRegsvr32Case>
{
};

TEST_P(RegistrationRegsvr32Test, RegistersAndUnregisters)
{
    const std::wstring sQuoted = L" \"" + m_sDll + L"\"";

    ASSERT_EQ(RunRegsvr32(GetParam().m_pszRegister + sQuoted), 0u);
    ExpectRegistered(GetParam().m_eClasses, m_sDll);
    EXPECT_EQ(RegisteredTypeLibPath(), m_sDll);

    ASSERT_EQ(RunRegsvr32(GetParam().m_pszUnregister + sQuoted), 0u);
    ExpectUnregistered(GetParam().m_eClasses);
    ExpectSharedKeysKept(GetParam().m_eClasses);
    EXPECT_FALSE(RegisteredTypeLibPath());
}

INSTANTIATE_TEST_SUITE_P(Table, RegistrationRegsvr32Test,
                         ::testing::Values(CRegsvr32Case{"machine", L"/s", L"/u /s", EClasses::Machine},
                                           CRegsvr32Case{"user", L"/n /i:user /s", L"/u /n /i:user /s",
                                                         EClasses::User}),
                         [](const ::testing::TestParamInfo<CRegsvr32Case>& testInfo) {
                             return std::string(testInfo.param.m_pszWhat);
                         });

TEST_F(RegistrationCopyTest, Regsvr32ReportsAFailedRegistration)
{
    const std::wstring sDll = Copy(L"Quillmarsh.dll");
    ReplaceResource(sDll, L"REGISTRY", 101, "HKCR { NoRemove AppID { '%NOSUCH%' } }");

    EXPECT_NE(RunRegsvr32(L"/s \"" + sDll + L"\""), 0u);
    EXPECT_NE(RunRegsvr32(L"/n /i:user /s \"" + sDll + L"\""), 0u);

    for (EClasses eClasses : {EClasses::Machine, EClasses::User})
        ExpectUnregistered(eClasses);
}
