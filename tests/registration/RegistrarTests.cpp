// The registrar on the real registry of the test prefix. The scripts here
// write only under a key of this process's own in HKEY_CURRENT_USER, so these
// tests run beside others without a lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "RegistrationProbe.h"
#include "ScriptTexts.h"
#include "registrar/Registrar.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestPaths.h"

using namespace regprobe;
using registrar_script::EScriptError;

// Runs a script given as text, replacements put in, as a resource's is run.
class CRegistrarTestPeer
{
public:
    static HRESULT TextRegister(CRegistrar& registrar, const std::wstring& sScript)
    {
        return registrar.RunText(sScript, true);
    }
    static HRESULT TextUnregister(CRegistrar& registrar, const std::wstring& sScript)
    {
        return registrar.RunText(sScript, false);
    }
};

namespace
{
const wchar_t kTestParent[] = L"Software\\QuillmarshRegistrarTests";

// Kept (NoRemove) with a named value, Forced (ForceRemove) with a subkey,
// Plain with a named value, all under a plain key named after the test.
const wchar_t kTreeScript[] =
    L"HKCU\r\n"
    L"{\r\n"
    L"\tNoRemove Software\r\n"
    L"\t{\r\n"
    L"\t\tNoRemove QuillmarshRegistrarTests\r\n"
    L"\t\t{\r\n"
    L"\t\t\t'%TESTKEY%' = s 'top'\r\n"
    L"\t\t\t{\r\n"
    L"\t\t\t\tNoRemove Kept = s 'kept'\r\n"
    L"\t\t\t\t{\r\n"
    L"\t\t\t\t\tval Named = s 'n'\r\n"
    L"\t\t\t\t}\r\n"
    L"\t\t\t\tForceRemove Forced = s 'forced'\r\n"
    L"\t\t\t\t{\r\n"
    L"\t\t\t\t\tInner = s 'it''s'\r\n"
    L"\t\t\t\t}\r\n"
    L"\t\t\t\tPlain = s 'plain'\r\n"
    L"\t\t\t\t{\r\n"
    L"\t\t\t\t\tval Mode = s 'Apartment'\r\n"
    L"\t\t\t\t}\r\n"
    L"\t\t\t}\r\n"
    L"\t\t}\r\n"
    L"\t}\r\n"
    L"}\r\n";

class RegistrarTest : public ::testing::Test
{
protected:
    RegistrarTest() : m_sName(testpaths::UniqueName(L"t")), m_sKey(std::wstring(kTestParent) + L"\\" + m_sName)
    {
        m_registrar.AddReplacement(L"TESTKEY", m_sName.c_str());
    }
    ~RegistrarTest() override
    {
        DeleteTree(HKEY_CURRENT_USER, m_sKey);
        DeleteTree(HKEY_CURRENT_USER, m_sKey + L"_first");
        DeleteTree(HKEY_CURRENT_USER, ClassesPath(EClasses::User, m_sName));
        // The shared parent stays: deleting it while empty would pull it from
        // under a test in another process that has opened it and not yet
        // written its own key (ERROR_KEY_DELETED there).
    }

    std::wstring Path(const wchar_t* pszSubkey) const { return m_sKey + L"\\" + pszSubkey; }

    const std::wstring m_sName;
    const std::wstring m_sKey;
    CRegistrar m_registrar;
};

std::string Bytes(const char* pszText)
{
    return std::string(pszText);
}
} // namespace

TEST_F(RegistrarTest, RegisterWritesKeysDefaultsAndNamedValues)
{
    ASSERT_EQ(CRegistrarTestPeer::TextRegister(m_registrar, kTreeScript), S_OK);

    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, m_sKey, nullptr), L"top");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, Path(L"Kept"), nullptr), L"kept");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, Path(L"Kept"), L"Named"), L"n");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, Path(L"Forced\\Inner"), nullptr), L"it's");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, Path(L"Plain"), L"Mode"), L"Apartment");
}

TEST_F(RegistrarTest, RegisteringAgainDropsWhatOthersPutUnderForceRemoveKeysOnly)
{
    ASSERT_EQ(CRegistrarTestPeer::TextRegister(m_registrar, kTreeScript), S_OK);
    WriteString(HKEY_CURRENT_USER, Path(L"Forced"), L"Foreign", L"x");
    WriteString(HKEY_CURRENT_USER, Path(L"Forced\\ForeignKey"), nullptr, L"x");
    WriteString(HKEY_CURRENT_USER, Path(L"Plain"), L"Foreign", L"x");

    ASSERT_EQ(CRegistrarTestPeer::TextRegister(m_registrar, kTreeScript), S_OK);

    EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, Path(L"Forced"), L"Foreign"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path(L"Forced\\ForeignKey")));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, Path(L"Forced"), nullptr), L"forced");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, Path(L"Forced\\Inner"), nullptr), L"it's");
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, Path(L"Plain"), L"Foreign"), L"x");
}

TEST_F(RegistrarTest, UnregisterDeletesNamedValuesAndEmptyKeysButKeepsNoRemoveKeys)
{
    ASSERT_EQ(CRegistrarTestPeer::TextRegister(m_registrar, kTreeScript), S_OK);

    ASSERT_EQ(CRegistrarTestPeer::TextUnregister(m_registrar, kTreeScript), S_OK);

    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path(L"Kept")));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, Path(L"Kept"), nullptr), L"kept") << "only named values go";
    EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, Path(L"Kept"), L"Named"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path(L"Forced")));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path(L"Plain")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, m_sKey)) << "Kept is still under it";
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software"));
}

TEST_F(RegistrarTest, UnregisterKeepsAKeyThatSomeoneElseAddedASubkeyTo)
{
    ASSERT_EQ(CRegistrarTestPeer::TextRegister(m_registrar, kTreeScript), S_OK);
    WriteString(HKEY_CURRENT_USER, Path(L"Plain\\Foreign"), nullptr, L"x");

    ASSERT_EQ(CRegistrarTestPeer::TextUnregister(m_registrar, kTreeScript), S_OK);

    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Path(L"Plain\\Foreign")));
    EXPECT_FALSE(ReadString(HKEY_CURRENT_USER, Path(L"Plain"), L"Mode"));
}

TEST_F(RegistrarTest, UnregisterSkipsMissingKeysAndCreatesNothing)
{
    EXPECT_EQ(CRegistrarTestPeer::TextUnregister(m_registrar, kTreeScript), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, m_sKey));

    // Half there: the missing parts are skipped, the rest removed.
    WriteString(HKEY_CURRENT_USER, Path(L"Plain"), L"Mode", L"Apartment");
    EXPECT_EQ(CRegistrarTestPeer::TextUnregister(m_registrar, kTreeScript), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, m_sKey));
}

TEST_F(RegistrarTest, PerUserRegistrarReadsHkcrAsTheUsersClasses)
{
    CRegistrar registrar(true);
    registrar.AddReplacement(L"testkey", m_sName.c_str());
    const std::wstring sScript = L"HKCR { '%TestKey%' = s 'x' { val V = s 'y' } }";

    ASSERT_EQ(CRegistrarTestPeer::TextRegister(registrar, sScript), S_OK);

    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, ClassesPath(EClasses::User, m_sName), L"V"), L"y");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, ClassesPath(EClasses::Machine, m_sName)));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, m_sName));

    ASSERT_EQ(CRegistrarTestPeer::TextUnregister(registrar, sScript), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, ClassesPath(EClasses::User, m_sName)));
}

struct CRefusedCase
{
    const wchar_t* m_pszTail; // appended after a first key that would be valid
    EScriptError m_eError;
};

// Test names show the case, not its bytes.
void PrintTo(const CRefusedCase& test, std::ostream* pStream)
{
    *pStream << testpaths::Narrow(test.m_pszTail);
}


class RegistrarRefusedScriptTest : public RegistrarTest, public ::testing::WithParamInterface<CRefusedCase>
{
};

// The first key of each script is good: nothing of it may be written.
TEST_P(RegistrarRefusedScriptTest, FailsWithItsCodeBeforeWritingAnything)
{
    const std::wstring sScript =
        std::wstring(L"HKCU { NoRemove Software { NoRemove QuillmarshRegistrarTests { '%TESTKEY%' = s 'top' } ") +
        GetParam().m_pszTail;

    EXPECT_EQ(CRegistrarTestPeer::TextRegister(m_registrar, sScript), ScriptErrorResult(GetParam().m_eError));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, m_sKey));

    // Unregistration refuses it the same way and removes nothing.
    WriteString(HKEY_CURRENT_USER, m_sKey, nullptr, L"top");
    EXPECT_EQ(CRegistrarTestPeer::TextUnregister(m_registrar, sScript), ScriptErrorResult(GetParam().m_eError));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, m_sKey));
}

INSTANTIATE_TEST_SUITE_P(Table, RegistrarRefusedScriptTest,
                         ::testing::Values(CRefusedCase{L"} } } }", EScriptError::UnbalancedBraces},
                                           CRefusedCase{L"'x = s 'y' } } }", EScriptError::BadName},
                                           CRefusedCase{L"x = s 'y } } }", EScriptError::UnterminatedText},
                                           CRefusedCase{L"'%NOSUCH%' } } }", EScriptError::UnknownReplacement},
                                           CRefusedCase{L"Delete x } } }", EScriptError::UnknownWord},
                                           CRefusedCase{L"x = b '1' } } }", EScriptError::UnknownType}));

TEST_F(RegistrarTest, RefusedScriptLeavesADiagnosticRecord)
{
    CLogCapture capture;
    ASSERT_EQ(CRegistrarTestPeer::TextRegister(m_registrar, L"HKCU { Foo"), ScriptErrorResult(EScriptError::UnbalancedBraces));
    EXPECT_EQ(capture.Records(),
              std::vector<std::wstring>{L"CRegistrar::RunText - script refused: the braces do not balance"});
}

TEST_F(RegistrarTest, RegistryFailureMidwayStopsWithTheSystemError)
{
    // Non-volatile keys cannot be made under a volatile one.
    CUniqueRegKey hParent;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kTestParent, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                                nullptr, hParent.put(), nullptr),
              ERROR_SUCCESS);
    CUniqueRegKey hVolatile;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, m_sKey.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_READ,
                                nullptr, hVolatile.put(), nullptr),
              ERROR_SUCCESS);
    const std::wstring sScript = L"HKCU { NoRemove Software { NoRemove QuillmarshRegistrarTests { "
                                 L"'%TESTKEY%_first' = s '1' '%TESTKEY%' { Child = s '2' } Last } } }";

    EXPECT_EQ(CRegistrarTestPeer::TextRegister(m_registrar, sScript), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));

    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, m_sKey + L"_first", nullptr), L"1") << "steps before stay";
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Path(L"Child")));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::wstring(kTestParent) + L"\\Last")) << "nothing after";
}

class RegistrarResourceTest : public RegistrarTest
{
protected:
    RegistrarResourceTest()
        : m_folder(TempFolder() + L"\\" + testpaths::UniqueName(L"qmreg")),
          m_sDll(m_folder.Path() + L"\\Copy.dll")
    {
        CopyBuiltDll(m_sDll);
    }
    ~RegistrarResourceTest() override { ::SetThreadLocale(m_lcidBefore); }

    testpaths::CScopedFolder m_folder;
    const std::wstring m_sDll;
    const LCID m_lcidBefore = ::GetThreadLocale();
};

TEST_F(RegistrarResourceTest, BuiltScriptsLoadAsTheirText)
{
    std::wstring sScript;
    ASSERT_EQ(LoadScriptResource(BuiltDllPath().c_str(), 101, sScript), S_OK);
    EXPECT_EQ(sScript, std::wstring(std::begin(script_texts::kAppIdScript), std::end(script_texts::kAppIdScript) - 1));
    ASSERT_EQ(LoadScriptResource(BuiltDllPath().c_str(), 102, sScript), S_OK);
    EXPECT_EQ(sScript, std::wstring(std::begin(script_texts::kClassScript), std::end(script_texts::kClassScript) - 1));
}

TEST_F(RegistrarResourceTest, ScriptIsWidenedWithTheThreadsAnsiCodePage)
{
    ReplaceResource(m_sDll, L"REGISTRY", 300, Bytes("HKCU { NoRemove Software { NoRemove QuillmarshRegistrarTests "
                                                    "{ '%TESTKEY%' = s 'caf\xE9' } } }"));
    struct CCase
    {
        LCID m_lcid;
        wchar_t m_chExpected;
    };
    const CCase kCases[] = {
        {MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT), L'\x00E9'}, // 1252
        {MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT), L'\x0439'}, // 1251
    };
    for (const CCase& test : kCases)
    {
        ASSERT_TRUE(::SetThreadLocale(test.m_lcid));
        ASSERT_EQ(m_registrar.ResourceRegister(m_sDll.c_str(), 300), S_OK);
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, m_sKey, nullptr), std::wstring(L"caf") + test.m_chExpected)
            << std::hex << test.m_lcid;
    }
    ASSERT_EQ(m_registrar.ResourceUnregister(m_sDll.c_str(), 300), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, m_sKey));
}

TEST_F(RegistrarResourceTest, MissingResourceOrModuleFailsTheRun)
{
    EXPECT_EQ(m_registrar.ResourceRegister(m_sDll.c_str(), 999), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
    const HRESULT hrNoFile = m_registrar.ResourceRegister((m_folder.Path() + L"\\Missing.dll").c_str(), 101);
    EXPECT_TRUE(FAILED(hrNoFile)) << std::hex << hrNoFile;
    EXPECT_EQ(m_registrar.ResourceRegister(nullptr, 101), E_POINTER);
}

TEST(TypeLibFunctionsTest, PerUserPairIsChosenOnlyWhenAskedForAndExported)
{
    const HMODULE hOleAut32 = ::GetModuleHandleW(L"OLEAUT32.DLL");
    ASSERT_NE(hOleAut32, nullptr);
    const FARPROC pfnForUser = ::GetProcAddress(hOleAut32, "RegisterTypeLibForUser");
    const FARPROC pfnUnForUser = ::GetProcAddress(hOleAut32, "UnRegisterTypeLibForUser");
    ASSERT_NE(pfnForUser, nullptr) << "this platform's OLE Automation offers the per-user pair";

    const CTypeLibFunctions machine = ResolveTypeLibFunctions(hOleAut32, false);
    EXPECT_EQ(machine.m_pfnRegister, &::RegisterTypeLib);
    EXPECT_EQ(machine.m_pfnUnregister, &::UnRegisterTypeLib);

    const CTypeLibFunctions user = ResolveTypeLibFunctions(hOleAut32, true);
    EXPECT_EQ(reinterpret_cast<void*>(user.m_pfnRegister), reinterpret_cast<void*>(pfnForUser));
    EXPECT_EQ(reinterpret_cast<void*>(user.m_pfnUnregister), reinterpret_cast<void*>(pfnUnForUser));

    // A module without the exports: machine-wide after all.
    const CTypeLibFunctions fallback = ResolveTypeLibFunctions(::GetModuleHandleW(L"KERNEL32.DLL"), true);
    EXPECT_EQ(fallback.m_pfnRegister, &::RegisterTypeLib);
    EXPECT_EQ(fallback.m_pfnUnregister, &::UnRegisterTypeLib);
}

TEST_F(RegistrarResourceTest, TypeLibComesFromTheModuleElseFromTheTlbBesideIt)
{
    CUniqueInterface<ITypeLib> pTypeLib;
    std::wstring sLoaded;
    ASSERT_EQ(LoadModuleTypeLib(m_sDll.c_str(), pTypeLib.put(), sLoaded), S_OK);
    EXPECT_EQ(sLoaded, m_sDll);

    ReplaceResource(m_sDll, L"TYPELIB", 1, Bytes("not a type library"));
    EXPECT_TRUE(FAILED(LoadModuleTypeLib(m_sDll.c_str(), pTypeLib.put(), sLoaded)));

    const std::wstring sTlb = m_folder.Path() + L"\\Copy.tlb";
    const std::wstring sBuiltTlb = BuiltDllPath().substr(0, BuiltDllPath().rfind(L"\\server\\")) + L"\\idl\\Quillmarsh.tlb";
    ASSERT_TRUE(::CopyFileW(sBuiltTlb.c_str(), sTlb.c_str(), FALSE));
    ASSERT_EQ(LoadModuleTypeLib(m_sDll.c_str(), pTypeLib.put(), sLoaded), S_OK);
    EXPECT_EQ(sLoaded, sTlb);
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(pTypeLib.get()->GetLibAttr(&pAttr), S_OK);
    EXPECT_EQ(pAttr->wMajorVerNum, 1);
    pTypeLib.get()->ReleaseTLibAttr(pAttr);
}
