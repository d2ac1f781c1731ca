#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ConfigRules.h"

using namespace config_rules;

// The names admission searches and qmfetch shows: the file's order, each
// once where it first comes.
TEST(ConfigRules, SplitNamesKeepsEachNonEmptyPieceOnceInTheValuesOrder)
{
    struct
    {
        std::wstring value;
        std::vector<std::wstring> names;
    } const cases[] = {
        {L"a,b,c", {L"a", L"b", L"c"}},
        {L"c,a,b,a", {L"c", L"a", L"b"}},
        {L",a,,b,", {L"a", L"b"}},
        {L"a, b", {L"a", L" b"}},
        {L"App,app", {L"App", L"app"}},
        {L"", {}},
        {L",", {}},
        {L",,,", {}},
        {L"single", {L"single"}},
        // Blanks are not trimmed, and a piece of blanks alone is a name.
        {L"a , ,b", {L"a ", L" ", L"b"}},
        // Only U+002C separates; semicolons and the ideographic comma do not.
        {L"a;b\x3001" L"c", {L"a;b\x3001" L"c"}},
        // Letter case and code units beyond ASCII tell names apart.
        {L"b,B,\x00E9,a,\x00E9,B", {L"b", L"B", L"\x00E9", L"a"}},
        {std::wstring(L"x\0y,z,x", 7), {std::wstring(L"x\0y", 3), L"z", L"x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitNames(c.value), c.names) << "value " << testing::PrintToString(c.value);
}

TEST(ConfigRules, SanitizeObjectNameReplacesEveryCodeUnitButAsciiLettersAndDigits)
{
    struct
    {
        std::wstring name;
        std::wstring sanitized;
    } const cases[] = {
        {L"C:\\Data\\InstalledProducts.ini_Tavrin_MUTEX", L"C__Data_InstalledProducts_ini_Tavrin_MUTEX"},
        {L"AZaz09", L"AZaz09"},
        {L"Global\\x", L"Global_x"},
        {L"a b.c/d-e", L"a_b_c_d_e"},
        // The code units just outside each range.
        {L"@[`{/:", L"______"},
        // A non-ASCII letter, and a letter outside the BMP (two code units).
        {L"\x00C9t\x00E9", L"_t_"},
        {L"x\xD83D\xDE00y", L"x__y"},
        {std::wstring(L"a\0b", 3), L"a_b"},
        {L"", L""},
    };
    for (const auto& c : cases)
    {
        std::wstring name = c.name;
        SanitizeObjectName(name);
        EXPECT_EQ(name, c.sanitized) << "name " << testing::PrintToString(c.name);
        EXPECT_EQ(name.size(), c.name.size());
    }
}

TEST(ConfigRules, MutexNamesOfPathsThatDifferOnlyInReplacedUnitsAreEqual)
{
    std::wstring first = std::wstring(L"C:\\My Data\\a.ini") + kMutexSuffix;
    std::wstring second = std::wstring(L"C:\\My.Data/a ini") + kMutexSuffix;
    SanitizeObjectName(first);
    SanitizeObjectName(second);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, L"C__My_Data_a_ini_Tavrin_MUTEX");
}

TEST(ConfigRules, RegistryKeyPathAddsThePrefixUnlessTheFirstNineUnitsAreSoftwareBackslash)
{
    struct
    {
        std::wstring folder;
        std::wstring keyPath;
    } const cases[] = {
        {L"Tavrin Toolbar", L"SOFTWARE\\Tavrin Toolbar"},
        // Already prefixed, in any letter case: used as it is.
        {L"SOFTWARE\\Tavrin Toolbar", L"SOFTWARE\\Tavrin Toolbar"},
        {L"software\\x", L"software\\x"},
        {L"SoFtWaRe\\x", L"SoFtWaRe\\x"},
        {L"software\\", L"software\\"},
        // Look-alikes get the prefix in front of the unchanged name.
        {L"SOFTWARE/x", L"SOFTWARE\\SOFTWARE/x"},
        {L"\\SOFTWARE\\x", L"SOFTWARE\\\\SOFTWARE\\x"},
        {L"softwarex", L"SOFTWARE\\softwarex"},
        {L"software", L"SOFTWARE\\software"},
        {L"soft", L"SOFTWARE\\soft"},
        {L"x", L"SOFTWARE\\x"},
        // Only ASCII letters are folded: a dotless capital I stays different.
        {L"SOFTWAR\x0130\\x", L"SOFTWARE\\SOFTWAR\x0130\\x"},
        // Nothing is trimmed or normalised.
        {L" software\\x", L"SOFTWARE\\ software\\x"},
        {L"x\\", L"SOFTWARE\\x\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegistryKeyPath(c.folder), c.keyPath) << "folder " << testing::PrintToString(c.folder);
}

TEST(ConfigRules, SharedFolderPathAddsOneBackslashBeforeAndAlwaysOneAfterTheName)
{
    struct
    {
        std::wstring commonFiles;
        std::wstring name;
        std::wstring path;
    } const cases[] = {
        {L"C:\\Program Files\\Common Files", L"Tavrin Suite", L"C:\\Program Files\\Common Files\\Tavrin Suite\\"},
        {L"C:\\CF\\", L"N", L"C:\\CF\\N\\"},
        // Only the backslash counts as a separator.
        {L"C:/CF/", L"N", L"C:/CF/\\N\\"},
        {L"C:\\CF", L"", L"C:\\CF\\\\"},
        {L"C:\\CF", L"N\\", L"C:\\CF\\N\\\\"},
        {L"C:\\CF", L" Mixed Case ", L"C:\\CF\\ Mixed Case \\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedFolderPath(c.commonFiles, c.name), c.path)
            << "folder " << testing::PrintToString(c.commonFiles) << " name " << testing::PrintToString(c.name);
}

TEST(ConfigRules, CompletePiecesDropsEverythingAfterTheLastComma)
{
    struct
    {
        std::wstring value;
        std::wstring complete;
    } const cases[] = {
        {L"A,B,Cut", L"A,B"}, {L"A,B,", L"A,B"}, {L"NoComma", L""}, {L"", L""}, {L",", L""}, {L"A,,B", L"A,"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompletePieces(c.value), c.complete) << testing::PrintToString(c.value);
}

TEST(ConfigRules, IsAbsolutePathWantsADriveAndASeparatorOrTwoSeparators)
{
    struct
    {
        std::wstring path;
        bool absolute;
    } const cases[] = {
        {L"C:\\Program Files\\Common Files", true},
        {L"c:\\", true},
        {L"Z:/CF", true},
        {L"\\\\server\\share", true},
        {L"//server/share", true},
        {L"\\\\?\\C:\\CF", true},
        {L"relative", false},
        {L".", false},
        {L".\\CF", false},
        {L"C:", false},
        {L"C:CF", false},
        {L"\\CF", false},
        {L"1:\\CF", false},
        {L" C:\\CF", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << testing::PrintToString(c.path);
}
