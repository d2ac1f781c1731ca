// The edit of the list's text, the refused names, the names of its writers'
// temporary files and the command line: pure functions, no file.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/TestPaths.h"
#include "tools/qmlist/ListFile.h"
#include "tools/qmlist/ListOptions.h"
#include "tools/qmlist/ListText.h"

using qmlist::EditList;
using qmlist::EListEdit;

namespace
{
struct CEditCase
{
    const char* what;
    std::wstring before;
    EListEdit edit;
    std::wstring name;
    // Absent: nothing to do.
    std::optional<std::wstring> after;
};
} // namespace

TEST(QmListEdit, ChangesTheOneNameAndNothingElse)
{
    const EListEdit add = EListEdit::kAdd;
    const EListEdit remove = EListEdit::kRemove;
    const CEditCase cases[] = {
        {"after the last name", L"[InstalledProducts]\r\ndependencies=A,B\r\n", add, L"C",
         L"[InstalledProducts]\r\ndependencies=A,B,C\r\n"},
        {"spelling, blanks and empty pieces kept", L"[InstalledProducts]\r\ndependencies=b, A ,,a\r\n", add, L"C",
         L"[InstalledProducts]\r\ndependencies=b, A ,,a,C\r\n"},
        {"letter case counts", L"[InstalledProducts]\r\ndependencies=qmsample\r\n", add, L"QmSample",
         L"[InstalledProducts]\r\ndependencies=qmsample,QmSample\r\n"},
        {"after a trailing comma", L"[InstalledProducts]\r\ndependencies=A,\r\n", add, L"C",
         L"[InstalledProducts]\r\ndependencies=A,C\r\n"},
        {"into an empty value, blanks after it kept", L"[InstalledProducts]\r\ndependencies=  \r\n", add, L"C",
         L"[InstalledProducts]\r\ndependencies=C  \r\n"},
        {"blanks around the key and the value kept", L"[InstalledProducts]\r\n  Dependencies = A \t\r\n", add, L"C",
         L"[InstalledProducts]\r\n  Dependencies = A,C \t\r\n"},
        {"inside the value's quotes", L"[InstalledProducts]\r\ndependencies=\"A,B\"\r\n", add, L"C",
         L"[InstalledProducts]\r\ndependencies=\"A,B,C\"\r\n"},
        {"section and key in any letter case", L"[installedPRODUCTS]\ndEPENDENCIES=A\n", add, L"C",
         L"[installedPRODUCTS]\ndEPENDENCIES=A,C\n"},
        {"the first key only", L"[InstalledProducts]\r\ndependencies=A\r\ndependencies=B\r\n", add, L"C",
         L"[InstalledProducts]\r\ndependencies=A,C\r\ndependencies=B\r\n"},
        {"the first section only", L"[InstalledProducts]\r\nx=1\r\n[InstalledProducts]\r\ndependencies=A\r\n", add,
         L"C", L"[InstalledProducts]\r\nx=1\r\ndependencies=C\r\n[InstalledProducts]\r\ndependencies=A\r\n"},
        {"other sections, keys, comments and blank lines kept",
         L"; list\r\n[Other]\r\ndependencies=X\r\n\r\n[InstalledProducts]\r\n; names\r\ndependencies=A\r\nz=2\r\n\r\n"
         L"[Tail]\r\nk=v",
         add, L"C",
         L"; list\r\n[Other]\r\ndependencies=X\r\n\r\n[InstalledProducts]\r\n; names\r\ndependencies=A,C\r\nz=2\r\n\r\n"
         L"[Tail]\r\nk=v"},
        {"a missing key after the section's last line, before blank lines",
         L"[InstalledProducts]\r\nz=2\r\n\r\n[Tail]\r\n", add, L"C",
         L"[InstalledProducts]\r\nz=2\r\ndependencies=C\r\n\r\n[Tail]\r\n"},
        {"a missing key after a header that ends the text", L"[InstalledProducts]", add, L"C",
         L"[InstalledProducts]\r\ndependencies=C\r\n"},
        {"a key without \"=\"", L"[InstalledProducts]\ndependencies\n", add, L"C",
         L"[InstalledProducts]\ndependencies=C\n"},
        {"a missing section at the end, with the text's line end", L"[Other]\nk=v", add, L"C",
         L"[Other]\nk=v\n[InstalledProducts]\ndependencies=C\n"},
        {"an empty text", L"", add, L"C", L"[InstalledProducts]\r\ndependencies=C\r\n"},
        {"a header with text after its last bracket", L"[InstalledProducts] ; x\r\ndependencies=A\r\n", add, L"C",
         L"[InstalledProducts] ; x\r\ndependencies=A,C\r\n"},
        {"listed already", L"[InstalledProducts]\r\ndependencies=A,C,B\r\n", add, L"C", std::nullopt},
        {"a name beyond ASCII", L"[InstalledProducts]\r\ndependencies=A\r\n", add, L"Gr\u00fc\u00dfe",
         L"[InstalledProducts]\r\ndependencies=A,Gr\u00fc\u00dfe\r\n"},
        // The profile service ends a line at a lone CR too.
        {"carriage returns only", L"[InstalledProducts]\rdependencies=A\rz=2\r", add, L"C",
         L"[InstalledProducts]\rdependencies=A,C\rz=2\r"},
        {"carriage returns only, a missing key", L"[InstalledProducts]\rz=2", add, L"C",
         L"[InstalledProducts]\rz=2\rdependencies=C\r"},
        {"carriage returns only, a missing section", L"[Other]\rk=v\r", add, L"C",
         L"[Other]\rk=v\r[InstalledProducts]\rdependencies=C\r"},
        {"a lone carriage return ends the value's line", L"[InstalledProducts]\ndependencies=A\rB\n", add, L"C",
         L"[InstalledProducts]\ndependencies=A,C\rB\n"},
        {"CR LF is one line end, before blank lines of any kind",
         L"[InstalledProducts]\r\nz=2\r\n\r\r\n[Tail]\r\n", add, L"C",
         L"[InstalledProducts]\r\nz=2\r\ndependencies=C\r\n\r\r\n[Tail]\r\n"},

        {"one name from the middle", L"[InstalledProducts]\r\ndependencies=A,C,B\r\n", remove, L"C",
         L"[InstalledProducts]\r\ndependencies=A,B\r\n"},
        {"every piece that equals it", L"[InstalledProducts]\r\ndependencies=C,A,C\r\n", remove, L"C",
         L"[InstalledProducts]\r\ndependencies=A\r\n"},
        {"the last name leaves an empty value", L"[InstalledProducts]\r\ndependencies=C\r\n", remove, L"C",
         L"[InstalledProducts]\r\ndependencies=\r\n"},
        {"exact: other spellings stay", L"[InstalledProducts]\r\ndependencies=c, C, C ,x\r\n", remove, L"C",
         std::nullopt},
        {"a blank at the new end stays inside", L"[InstalledProducts]\r\ndependencies=A, B ,C\r\n", remove, L"C",
         L"[InstalledProducts]\r\ndependencies=A, B ,\r\n"},
        {"a blank at the new start stays inside", L"[InstalledProducts]\r\ndependencies=C, B\r\n", remove, L"C",
         L"[InstalledProducts]\r\ndependencies=, B\r\n"},
        {"not listed", L"[InstalledProducts]\r\ndependencies=A\r\n", remove, L"C", std::nullopt},
        {"no key", L"[InstalledProducts]\r\n", remove, L"C", std::nullopt},
        {"no section", L"[Other]\r\ndependencies=C\r\n", remove, L"C", std::nullopt},
        {"an entry that add refuses", L"[InstalledProducts]\r\ndependencies=A, Acme Help,B\r\n", remove,
         L" Acme Help", L"[InstalledProducts]\r\ndependencies=A,B\r\n"},
        {"from a text of carriage returns only", L"[InstalledProducts]\rdependencies=A,C\r", remove, L"C",
         L"[InstalledProducts]\rdependencies=A\r"},
    };
    for (const CEditCase& c : cases)
    {
        const std::optional<std::wstring> after = EditList(c.before, c.edit, c.name);
        EXPECT_EQ(after.has_value(), c.after.has_value()) << c.what;
        if (after && c.after)
        {
            EXPECT_EQ(testpaths::Narrow(*after), testpaths::Narrow(*c.after)) << c.what;
        }
    }
}

TEST(QmListValue, IsWhatTheProfileServiceHandsOut)
{
    EXPECT_EQ(qmlist::ListValue(L"[InstalledProducts]\rdependencies=A,B\rz=2"), L"A,B");
    EXPECT_EQ(qmlist::ListValue(L"[Other]\rk=v\r[InstalledProducts]\rdependencies=A\r"), L"A");
    EXPECT_EQ(qmlist::ListValue(L"[InstalledProducts]\r\ndependencies=A\rB\r\n"), L"A");
    EXPECT_EQ(qmlist::ListValue(L"[InstalledProducts]\r\n dependencies =  A, B \r\n"), L"A, B");
    EXPECT_EQ(qmlist::ListValue(L"[InstalledProducts]\r\ndependencies='A,B'\r\n"), L"A,B");
    EXPECT_EQ(qmlist::ListValue(L"[InstalledProducts]\r\ndependencies='A\r\n"), L"'A");
    EXPECT_EQ(qmlist::ListValue(L"[Other]\r\ndependencies=A\r\n"), L"");
}

TEST(QmListNames, RefusesWhatCanNeverBeServedOrListed)
{
    struct
    {
        std::wstring name;
        bool refused;
    } const cases[] = {
        {L"QmSample", false}, {L"Tavrin Notes", false}, {L"Gr\u00fc\u00dfe", false}, {L"a.b-c_d (x86)", false},
        {L"-dash", false},    {L"", true},              {L".", true},            {L"..", true},
        {L" . ", true},       {L"a\\b", true},          {L"a/b", true},          {L".\\", true},
        {L"C:", true},        {L"a*", true},            {L"a?", true},           {L"\"a\"", true},
        {L"<a>", true},       {L"a|b", true},           {L"a\tb", true},         {std::wstring(L"a\0b", 3), true},
        {L"a,b", true},       {L",", true},             {L" a", true},           {L"a ", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qmlist::NameProblem(c.name) != nullptr, c.refused) << testpaths::Narrow(c.name);
}

// remove refuses only what no entry of a list can be.
TEST(QmListNames, NoEntryIsEmptyOrHoldsACommaOrALineEnd)
{
    for (const wchar_t* pszName : {L"A", L" Acme Help", L"a*b", L".", L" ", L"a\tb"})
        EXPECT_EQ(qmlist::EntryProblem(pszName), nullptr) << testpaths::Narrow(pszName);
    for (const wchar_t* pszName : {L"", L",", L"a,b", L"a\rb", L"a\n"})
        EXPECT_NE(qmlist::EntryProblem(pszName), nullptr) << testpaths::Narrow(pszName);
}

// The names of the files a change makes beside the list, which a later
// change removes when their writer ended before it was done.
TEST(QmListTemporaries, AreGetTempFileNamesOfItsPrefix)
{
    for (const wchar_t* pszName : {L"qml1.tmp", L"qmle5eb.tmp", L"QML1A2B.TMP", L"qmlFFFF.tmp"})
        EXPECT_TRUE(qmlist::IsTempFileName(pszName)) << testpaths::Narrow(pszName);
    for (const wchar_t* pszName : {L"qml.tmp", L"qml12345.tmp", L"qmlx.tmp", L"qml1.tmp.bak", L"qml1.tm",
                                   L"aqml1.tmp", L"InstalledProducts.ini", L"tmp1.tmp", L"qm1.tmp"})
        EXPECT_FALSE(qmlist::IsTempFileName(pszName)) << testpaths::Narrow(pszName);
}

TEST(QmListOptions, TakesOneCommandAndItsName)
{
    using qmlist::ECommand;
    struct
    {
        std::vector<std::wstring> arguments;
        bool ok;
        ECommand command;
        std::wstring name;
        unsigned long wait;
    } const cases[] = {
        {{L"show"}, true, ECommand::kShow, L"", qmlist::kDefaultWaitSeconds},
        {{L"add", L"P"}, true, ECommand::kAdd, L"P", qmlist::kDefaultWaitSeconds},
        {{L"--wait", L"3", L"remove", L"P"}, true, ECommand::kRemove, L"P", 3},
        {{L"add", L"P", L"--wait", L"0"}, true, ECommand::kAdd, L"P", 0},
        {{L"add", L"--", L"-P"}, true, ECommand::kAdd, L"-P", qmlist::kDefaultWaitSeconds},
        {{}, false, ECommand::kShow, L"", 0},
        {{L"list"}, false, ECommand::kShow, L"", 0},
        {{L"add"}, false, ECommand::kShow, L"", 0},
        {{L"add", L"P", L"Q"}, false, ECommand::kShow, L"", 0},
        {{L"show", L"P"}, false, ECommand::kShow, L"", 0},
        {{L"add", L"-P"}, false, ECommand::kShow, L"", 0},
        {{L"--wait", L"x", L"add", L"P"}, false, ECommand::kShow, L"", 0},
        {{L"--wait", L"3601", L"add", L"P"}, false, ECommand::kShow, L"", 0},
        {{L"add", L"P", L"--wait"}, false, ECommand::kShow, L"", 0},
    };
    for (const auto& c : cases)
    {
        qmlist::CListOptions options;
        std::wstring sError;
        std::wstring sLine;
        for (const std::wstring& s : c.arguments)
            sLine += s + L" ";
        ASSERT_EQ(qmlist::ParseOptions(c.arguments, options, sError), c.ok) << testpaths::Narrow(sLine);
        if (!c.ok)
        {
            EXPECT_FALSE(sError.empty()) << testpaths::Narrow(sLine);
            continue;
        }
        EXPECT_EQ(options.command, c.command) << testpaths::Narrow(sLine);
        EXPECT_EQ(options.sName, c.name) << testpaths::Narrow(sLine);
        EXPECT_EQ(options.dwWaitSeconds, c.wait) << testpaths::Narrow(sLine);
    }
}

TEST(QmListUsage, ListsEveryExitCode)
{
    const std::wstring sText = qmlist::UsageText();
    int nExpected = 0;
    for (const qmlist::CExitCodeRow& row : qmlist::kExitCodes)
    {
        const std::wstring sLine = L"\n  " + std::to_wstring(static_cast<int>(row.code)) + L"  " + row.pszMeaning;
        EXPECT_NE(sText.find(sLine), std::wstring::npos) << static_cast<int>(row.code);
        // In order, each once; 1 is left to the runtime.
        EXPECT_EQ(static_cast<int>(row.code), nExpected) << "rows out of order";
        nExpected = nExpected == 0 ? 2 : nExpected + 1;
    }
}
