// The registrar's script language as text: replacements, parser, printer.
// Pure C++ (no Windows header), so these also build natively.
#include <gtest/gtest.h>

#include "registrar/RegistrarScript.h"
#include "tests/registration/ScriptPrinter.h"

#include "ScriptTexts.h"

using namespace registrar_script;

namespace
{
const std::wstring kAppId = L"{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}";
const std::wstring kClsid = L"{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}";
const std::wstring kLibId = L"{E2817B3C-6A05-4C9D-8F14-93D5A0C7B26E}";

// The scripts are ASCII: each byte is one code unit.
std::wstring Widen(const char* pszText)
{
    std::wstring sText;
    for (const char* p = pszText; *p != '\0'; ++p)
        sText.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return sText;
}

CReplacements ModuleReplacements(const std::wstring& sModule)
{
    CReplacements replacements;
    replacements.Add(L"APPID", kAppId);
    std::wstring sDoubled;
    for (wchar_t ch : sModule)
    {
        if (ch == L'\'')
            sDoubled.push_back(L'\'');
        sDoubled.push_back(ch);
    }
    replacements.Add(L"Module", sDoubled);
    replacements.Add(L"Module_Raw", sModule);
    replacements.Add(L"CLSID", kClsid);
    replacements.Add(L"LIBID", kLibId);
    return replacements;
}

CScript ParseOk(const std::wstring& sText)
{
    CScript script;
    const CScriptResult result = Parse(sText, script);
    EXPECT_EQ(result.m_eError, EScriptError::None) << "at offset " << result.m_nOffset;
    return script;
}

CScript SubstituteAndParse(const char* pszScript, const std::wstring& sModule)
{
    std::wstring sText;
    const CScriptResult result = Substitute(Widen(pszScript), ModuleReplacements(sModule), sText);
    EXPECT_EQ(result.m_eError, EScriptError::None);
    return ParseOk(sText);
}

CKey Key(EKeyFlag eFlag, const std::wstring& sName)
{
    CKey key;
    key.m_eFlag = eFlag;
    key.m_sName = sName;
    return key;
}

CKey KeyWithDefault(EKeyFlag eFlag, const std::wstring& sName, const std::wstring& sDefault)
{
    CKey key = Key(eFlag, sName);
    key.m_bHasDefault = true;
    key.m_sDefault = sDefault;
    return key;
}

const CKey* FindKey(const std::vector<CKey>& aKeys, const std::wstring& sName)
{
    for (const CKey& key : aKeys)
    {
        if (key.m_sName == sName)
            return &key;
    }
    return nullptr;
}
} // namespace

TEST(RegistrarScriptTest, AppIdScriptParsesToItsTree)
{
    const CScript script = SubstituteAndParse(script_texts::kAppIdScript, L"C:\\x\\Quillmarsh.dll");

    CKey dllKey = Key(EKeyFlag::None, L"Quillmarsh.DLL");
    dllKey.m_aValues.push_back({L"AppID", kAppId});
    CKey appIdKey = Key(EKeyFlag::NoRemove, L"AppID");
    appIdKey.m_aSubkeys.push_back(KeyWithDefault(EKeyFlag::None, kAppId, L"Quillmarsh"));
    appIdKey.m_aSubkeys.push_back(dllKey);
    CScript expected;
    expected.m_aRoots.push_back({ERootKey::ClassesRoot, {appIdKey}});

    EXPECT_EQ(script, expected);
}

TEST(RegistrarScriptTest, ClassScriptParsesWithItsFlagsAndValues)
{
    const std::wstring sModule = L"C:\\Program Files\\O'Brien\\Quillmarsh.dll";
    const CScript script = SubstituteAndParse(script_texts::kClassScript, sModule);

    ASSERT_EQ(script.m_aRoots.size(), 1u);
    const std::vector<CKey>& aTop = script.m_aRoots[0].m_aKeys;
    ASSERT_EQ(aTop.size(), 4u);
    EXPECT_EQ(aTop[0].m_sName, L"Quillmarsh.QuillmarshOLE.1");
    EXPECT_EQ(aTop[0].m_sDefault, L"QuillmarshOLE Class");
    EXPECT_EQ(aTop[1].m_sName, L"Quillmarsh.QuillmarshOLE");
    ASSERT_EQ(aTop[1].m_aSubkeys.size(), 2u);
    EXPECT_EQ(aTop[1].m_aSubkeys[1].m_sDefault, L"Quillmarsh.QuillmarshOLE.1");

    const CKey& clsidRoot = aTop[2];
    EXPECT_EQ(clsidRoot.m_eFlag, EKeyFlag::NoRemove);
    ASSERT_EQ(clsidRoot.m_aSubkeys.size(), 1u);
    const CKey& classKey = clsidRoot.m_aSubkeys[0];
    EXPECT_EQ(classKey.m_eFlag, EKeyFlag::ForceRemove);
    EXPECT_EQ(classKey.m_sName, kClsid);
    EXPECT_EQ(classKey.m_sDefault, L"QuillmarshOLE Class");

    const CKey* pProgrammable = FindKey(classKey.m_aSubkeys, L"Programmable");
    ASSERT_NE(pProgrammable, nullptr);
    EXPECT_EQ(*pProgrammable, Key(EKeyFlag::ForceRemove, L"Programmable"));

    const CKey* pServer = FindKey(classKey.m_aSubkeys, L"InprocServer32");
    ASSERT_NE(pServer, nullptr);
    EXPECT_EQ(pServer->m_sDefault, sModule) << "the doubled quote comes out single";
    ASSERT_EQ(pServer->m_aValues.size(), 1u);
    EXPECT_EQ(pServer->m_aValues[0], (CValue{L"ThreadingModel", L"Apartment"}));

    const CKey* pTypeLib = FindKey(classKey.m_aSubkeys, L"TypeLib");
    ASSERT_NE(pTypeLib, nullptr);
    EXPECT_EQ(pTypeLib->m_sDefault, kLibId);

    CKey scheme = KeyWithDefault(EKeyFlag::ForceRemove, L"quillmarsh", L"quillmarsh: protocol OLE");
    scheme.m_aValues.push_back({L"CLSID", kClsid});
    CKey handler = Key(EKeyFlag::NoRemove, L"Handler");
    handler.m_aSubkeys.push_back(scheme);
    CKey protocols = Key(EKeyFlag::NoRemove, L"PROTOCOLS");
    protocols.m_aSubkeys.push_back(handler);
    EXPECT_EQ(aTop[3], protocols);
}

TEST(RegistrarScriptTest, PrintedTreeParsesBackToTheSameTree)
{
    const CScript script = SubstituteAndParse(script_texts::kClassScript, L"C:\\a'b\\100%\\x.dll");
    const CScript reparsed = ParseOk(script_printer::Print(script));
    EXPECT_EQ(reparsed, script);

    // Names and texts that need quoting survive as well.
    CKey odd = KeyWithDefault(EKeyFlag::None, L"NoRemove", L"it's");
    odd.m_aValues.push_back({L"", L"}{ = s"});
    odd.m_aSubkeys.push_back(Key(EKeyFlag::NoRemove, L"val"));
    CScript tricky;
    tricky.m_aRoots.push_back({ERootKey::LocalMachine, {odd}});
    tricky.m_aRoots.push_back({ERootKey::ClassesRoot, {}});
    EXPECT_EQ(ParseOk(script_printer::Print(tricky)), tricky);
}

TEST(RegistrarScriptTest, ReplacementNamesMatchWithoutCase)
{
    CReplacements replacements;
    replacements.Add(L"Module", L"A");
    replacements.Add(L"APPID", L"B");
    std::wstring sOut;
    ASSERT_TRUE(Substitute(L"%MODULE% %module% %AppId% %%", replacements, sOut));
    EXPECT_EQ(sOut, L"A A B %");

    replacements.Add(L"MODULE", L"C");
    ASSERT_TRUE(Substitute(L"%Module%", replacements, sOut));
    EXPECT_EQ(sOut, L"C") << "adding a name again replaces its value";
}

TEST(RegistrarScriptTest, ReplacementValuesAreNotScannedAgain)
{
    CReplacements replacements;
    replacements.Add(L"Module", L"C:\\%APPID%\\50%\\x.dll");
    std::wstring sOut;
    ASSERT_TRUE(Substitute(L"'%Module%'", replacements, sOut));
    EXPECT_EQ(sOut, L"'C:\\%APPID%\\50%\\x.dll'");
}

TEST(RegistrarScriptTest, BadReplacementsAreRefusedAndLeaveTheOutputAlone)
{
    CReplacements replacements;
    replacements.Add(L"APPID", L"x");
    struct CCase
    {
        const wchar_t* m_pszText;
        EScriptError m_eError;
        std::size_t m_nOffset;
    };
    const CCase kCases[] = {
        {L"a %MODULE% b", EScriptError::UnknownReplacement, 2},
        {L"'%APPID%' = s '100%'", EScriptError::UnterminatedReplacement, 18},
        {L"%APPID", EScriptError::UnterminatedReplacement, 0},
    };
    for (const CCase& test : kCases)
    {
        std::wstring sOut = L"untouched";
        const CScriptResult result = Substitute(test.m_pszText, replacements, sOut);
        EXPECT_EQ(result.m_eError, test.m_eError) << test.m_pszText;
        EXPECT_EQ(result.m_nOffset, test.m_nOffset) << test.m_pszText;
        EXPECT_EQ(sOut, L"untouched");
    }
}

TEST(RegistrarScriptTest, KeywordsAndRootsMatchWithoutCaseButQuotedNamesAreNames)
{
    const CScript script = ParseOk(L"hkey_local_machine { noremove A { VAL x = S 'y' } 'ForceRemove' 'val' } "
                                   L"HKCU { {0-1} { } }");
    ASSERT_EQ(script.m_aRoots.size(), 2u);
    EXPECT_EQ(script.m_aRoots[0].m_eRoot, ERootKey::LocalMachine);
    const std::vector<CKey>& aKeys = script.m_aRoots[0].m_aKeys;
    ASSERT_EQ(aKeys.size(), 3u);
    EXPECT_EQ(aKeys[0].m_eFlag, EKeyFlag::NoRemove);
    EXPECT_EQ(aKeys[0].m_aValues, (std::vector<CValue>{{L"x", L"y"}}));
    EXPECT_EQ(aKeys[1], Key(EKeyFlag::None, L"ForceRemove"));
    EXPECT_EQ(aKeys[2], Key(EKeyFlag::None, L"val"));

    // A braced name is one token; a brace standing alone opens a block.
    EXPECT_EQ(script.m_aRoots[1].m_eRoot, ERootKey::CurrentUser);
    EXPECT_EQ(script.m_aRoots[1].m_aKeys, (std::vector<CKey>{Key(EKeyFlag::None, L"{0-1}")}));
}

TEST(RegistrarScriptTest, EmptyScriptHasNoRoots)
{
    EXPECT_TRUE(ParseOk(L" \r\n\t").m_aRoots.empty());
}

TEST(RegistrarScriptTest, NestingAndNameLengthStopAtTheirLimits)
{
    auto nested = [](std::size_t nLevels) {
        std::wstring sText = L"HKCU";
        for (std::size_t i = 0; i < nLevels; ++i)
            sText += L" { K";
        sText += L" { }";
        for (std::size_t i = 0; i < nLevels; ++i)
            sText += L" }";
        return sText;
    };
    CScript script;
    EXPECT_TRUE(Parse(nested(kMaxDepth), script));
    EXPECT_EQ(Parse(nested(kMaxDepth + 1), script).m_eError, EScriptError::TooDeep);
    // Deep enough to overflow the stack if nothing stopped it.
    EXPECT_EQ(Parse(nested(200000), script).m_eError, EScriptError::TooDeep);

    EXPECT_TRUE(Parse(L"HKCU { '" + std::wstring(kMaxKeyNameLength, L'k') + L"' }", script));
    EXPECT_EQ(Parse(L"HKCU { '" + std::wstring(kMaxKeyNameLength + 1, L'k') + L"' }", script).m_eError,
              EScriptError::BadName);
}

struct CMalformedCase
{
    const char* m_pszWhat;
    std::wstring m_sText;
    EScriptError m_eError;
};

// Test names show the case, not its bytes.
void PrintTo(const CMalformedCase& test, std::ostream* pStream)
{
    *pStream << test.m_pszWhat;
}


class RegistrarScriptMalformedTest : public ::testing::TestWithParam<CMalformedCase>
{
};

TEST_P(RegistrarScriptMalformedTest, IsRefusedWithItsErrorAndLeavesTheTreeAlone)
{
    CScript script;
    script.m_aRoots.push_back({ERootKey::Users, {Key(EKeyFlag::None, L"before")}});
    const CScript before = script;

    const CScriptResult result = Parse(GetParam().m_sText, script);

    EXPECT_EQ(result.m_eError, GetParam().m_eError);
    EXPECT_LE(result.m_nOffset, GetParam().m_sText.size());
    EXPECT_EQ(script, before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistrarScriptMalformedTest,
    ::testing::Values(
        CMalformedCase{"block not closed", L"HKCR\r\n{\r\n\tFoo\r\n", EScriptError::UnbalancedBraces},
        CMalformedCase{"inner block not closed", L"HKCR { Foo { Bar }", EScriptError::UnbalancedBraces},
        CMalformedCase{"extra closing brace", L"HKCR { Foo } }", EScriptError::UnbalancedBraces},
        CMalformedCase{"brace in place of a key", L"HKCR { { Foo } }", EScriptError::UnbalancedBraces},
        CMalformedCase{"root without its block", L"HKCR Foo { }", EScriptError::UnbalancedBraces},
        CMalformedCase{"root at the end", L"HKCR", EScriptError::UnexpectedEnd},
        CMalformedCase{"text not closed", L"HKCR { Foo = s 'bar }", EScriptError::UnterminatedText},
        CMalformedCase{"quoted name not closed", L"HKCR { 'Foo }", EScriptError::UnterminatedText},
        CMalformedCase{"unknown root", L"HKXX { }", EScriptError::UnknownRoot},
        CMalformedCase{"quoted root", L"'HKCR' { }", EScriptError::UnknownRoot},
        CMalformedCase{"dword type", L"HKCR { Foo = d '1' }", EScriptError::UnknownType},
        CMalformedCase{"missing type", L"HKCR { Foo = 'x' }", EScriptError::UnknownType},
        CMalformedCase{"Delete is not applied", L"HKCR { Delete Foo }", EScriptError::UnknownWord},
        CMalformedCase{"value outside a key", L"HKCR { val X = s 'y' }", EScriptError::UnknownWord},
        CMalformedCase{"two flags", L"HKCR { NoRemove ForceRemove Foo }", EScriptError::UnknownWord},
        CMalformedCase{"flag before val", L"HKCR { Foo { NoRemove val X = s 'y' } }", EScriptError::UnknownWord},
        CMalformedCase{"val without equals", L"HKCR { Foo { val X s 'y' } }", EScriptError::ExpectedEquals},
        CMalformedCase{"unquoted text", L"HKCR { Foo = s bar }", EScriptError::ExpectedText},
        CMalformedCase{"ends after equals", L"HKCR { Foo =", EScriptError::UnexpectedEnd},
        CMalformedCase{"ends after type", L"HKCR { Foo { val X = s", EScriptError::UnexpectedEnd},
        CMalformedCase{"ends after flag", L"HKCR { ForceRemove", EScriptError::UnexpectedEnd},
        CMalformedCase{"empty key name", L"HKCR { NoRemove CLSID { ForceRemove '' } }", EScriptError::BadName},
        CMalformedCase{"backslash in key name", L"HKCR { 'CLSID\\x' }", EScriptError::BadName},
        CMalformedCase{"quote inside a word", L"HKCR { ab'c' }", EScriptError::BadName},
        CMalformedCase{"text glued to a word", L"HKCR { 'ab'c }", EScriptError::BadName},
        CMalformedCase{"equals without a name", L"HKCR { = s 'x' }", EScriptError::BadName},
        CMalformedCase{"two defaults", L"HKCR { Foo = s 'x' = s 'y' }", EScriptError::BadName},
        CMalformedCase{"control character", L"HKCR { Fo\x01o }", EScriptError::BadCharacter},
        CMalformedCase{"NUL in a text", std::wstring(L"HKCR { Foo = s 'a\0b' }", 22), EScriptError::BadCharacter}),
    [](const ::testing::TestParamInfo<CMalformedCase>& testInfo) {
        std::string sName;
        for (const char* p = testInfo.param.m_pszWhat; *p != '\0'; ++p)
            sName.push_back((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ? *p : '_');
        return sName;
    });

TEST(RegistrarScriptTest, ErrorOffsetPointsAtTheOffendingToken)
{
    CScript script;
    const std::wstring sText = L"HKCR { Foo = x 'y' }";
    const CScriptResult result = Parse(sText, script);
    EXPECT_EQ(result.m_eError, EScriptError::UnknownType);
    EXPECT_EQ(result.m_nOffset, sText.find(L'x'));
}

TEST(RegistrarScriptTest, DoubledQuotesInTextsAreOneQuote)
{
    const CScript script = ParseOk(L"HKCU { 'it''s' = s '''' { val '''a' = s 'b''' } }");
    const CKey& key = script.m_aRoots.at(0).m_aKeys.at(0);
    EXPECT_EQ(key.m_sName, L"it's");
    EXPECT_EQ(key.m_sDefault, L"'");
    EXPECT_EQ(key.m_aValues.at(0), (CValue{L"'a", L"b'"}));
}
