// qmlist as a product's installer runs it: a process of its own in a private
// Common Files folder (the variable the handler reads), checked against the
// bytes on disk and against what the handler itself reads.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/WinResources.h"
#include "config/ConfigRules.h"
#include "config/INIReader.h"
#include "protocol/ProductAdmission.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/support/Bitness.h"
#include "tests/support/InstalledProducts.h"
#include "tests/support/TestPaths.h"
#include "tools/qmlist/ListOptions.h"

using e2e::CChildResult;
using qmlist::EExitCode;
using testpaths::Narrow;
using testpaths::ReadFileBytes;

namespace
{
constexpr DWORD kChildTimeoutMs = 60000;

// In this process's Common Files folder: a 32-bit child of a 64-bit Wine
// prefix takes its COMMONPROGRAMFILES from CommonProgramFiles(x86), as on
// Windows.
CChildResult QmList(const std::vector<std::wstring>& arguments)
{
    const std::wstring sCommonFiles = testpaths::CommonFilesFolder();
    return e2e::RunChild(testpaths::Widen(QM_QMLIST), arguments, kChildTimeoutMs,
                         {{L"COMMONPROGRAMFILES", sCommonFiles}, {L"CommonProgramFiles(x86)", sCommonFiles}});
}

DWORD Code(EExitCode code)
{
    return static_cast<DWORD>(code);
}

// The names as the handler reads them, in this process.
std::vector<std::wstring> HandlerReads()
{
    const CProductListTrace trace = ReadProductList();
    return trace.listFile ? trace.listFile->listed : std::vector<std::wstring>();
}

std::string Utf16Le(const std::wstring& sText)
{
    std::string sBytes = "\xFF\xFE";
    for (const wchar_t ch : sText)
    {
        sBytes += static_cast<char>(ch & 0xFF);
        sBytes += static_cast<char>(ch >> 8);
    }
    return sBytes;
}

// Holds the list's mutex, as another writer would, on a thread of its own
// (a mutex belongs to a thread); with bAbandon the thread ends holding it.
class CMutexHolder
{
public:
    // bGlobal: the global name alone, as a writer in another session holds it.
    CMutexHolder(const std::wstring& sListPath, bool bAbandon, bool bGlobal = false)
    {
        const auto open = [sListPath, bGlobal](CUniqueHandle& hMutex) {
            if (bGlobal)
                hMutex.reset(::CreateMutexW(nullptr, FALSE, GlobalFileMutexName(sListPath).c_str()));
            else
                OpenFileMutex(hMutex, sListPath);
        };
        // Kept open, so that an abandoned mutex outlives its thread's handle.
        open(m_hMutex);
        std::atomic<bool> bOwned = false;
        m_thread = std::thread([&, open, bAbandon] {
            CUniqueHandle hMutex;
            open(hMutex);
            bOwned = ::WaitForSingleObject(hMutex.get(), 5000) == WAIT_OBJECT_0;
            if (bAbandon)
                return;
            ::WaitForSingleObject(m_hRelease.get(), INFINITE);
            ::ReleaseMutex(hMutex.get());
        });
        if (bAbandon)
            m_thread.join();
        else
            while (!bOwned)
                ::Sleep(1);
        m_bOwned = bOwned;
    }
    ~CMutexHolder()
    {
        ::SetEvent(m_hRelease.get());
        if (m_thread.joinable())
            m_thread.join();
    }
    CMutexHolder(const CMutexHolder&) = delete;
    CMutexHolder& operator=(const CMutexHolder&) = delete;
    bool Owned() const { return m_bOwned; }

private:
    CUniqueHandle m_hMutex;
    CUniqueHandle m_hRelease{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread m_thread;
    bool m_bOwned = false;
};
} // namespace

TEST(QmList, AddsRemovesAndShowsAsTheHandlerReads)
{
    const CInstalledProducts products;
    products.WriteIni("[InstalledProducts]\r\ndependencies=Tavrin Notes, B ,qmsample \r\n");
    const CChildResult added = QmList({L"add", L"QmSample"});
    ASSERT_EQ(added.dwExitCode, 0u) << e2e::Describe(added);
    EXPECT_EQ(ReadFileBytes(products.IniPath()), "[InstalledProducts]\r\ndependencies=Tavrin Notes, B ,qmsample,QmSample \r\n");
    EXPECT_EQ(HandlerReads(), (std::vector<std::wstring>{L"Tavrin Notes", L" B ", L"qmsample", L"QmSample"}));

    const CChildResult shown = QmList({L"show"});
    EXPECT_EQ(shown.dwExitCode, 0u) << e2e::Describe(shown);
    EXPECT_EQ(shown.sOut, "Tavrin Notes\n B \nqmsample\nQmSample\n");

    // Again: nothing to do, and the file is not rewritten.
    const std::string sListed = ReadFileBytes(products.IniPath());
    EXPECT_EQ(QmList({L"add", L"QmSample"}).dwExitCode, 0u);
    EXPECT_EQ(ReadFileBytes(products.IniPath()), sListed);

    const CChildResult removed = QmList({L"remove", L"qmsample"});
    ASSERT_EQ(removed.dwExitCode, 0u) << e2e::Describe(removed);
    EXPECT_EQ(ReadFileBytes(products.IniPath()), "[InstalledProducts]\r\ndependencies=Tavrin Notes, B ,QmSample \r\n");
    EXPECT_EQ(QmList({L"remove", L"qmsample"}).dwExitCode, 0u);
    // " B " now last: its blank stays inside the value.
    EXPECT_EQ(QmList({L"remove", L"QmSample"}).dwExitCode, 0u);
    EXPECT_EQ(HandlerReads(), (std::vector<std::wstring>{L"Tavrin Notes", L" B "}));
    // No file of its own is left beside the list.
    EXPECT_EQ(testpaths::FolderEntries(products.IniPath().substr(0, products.IniPath().rfind(L'\\'))),
              std::vector<std::wstring>{products.IniPath()});
}

TEST(QmList, KeepsEveryEncodingAndTheRestOfTheFile)
{
    const std::wstring sBefore = L"; products\r\n[Other]\r\ndependencies=X\r\n\r\n[InstalledProducts]\r\n"
                                 L"dependencies=Tavrin Notes,Gr\u00fc\u00dfe\r\nk=\u00e9\r\n";
    const std::wstring sAfter = L"; products\r\n[Other]\r\ndependencies=X\r\n\r\n[InstalledProducts]\r\n"
                                L"dependencies=Tavrin Notes,Gr\u00fc\u00dfe,QmSample\r\nk=\u00e9\r\n";
    const std::string sUtf8Before = Narrow(sBefore);
    const std::string sUtf8After = Narrow(sAfter);
    // The ANSI code page of the prefix is 1252: its ü, ß and é are one byte each.
    std::string sAnsiBefore = sUtf8Before;
    std::string sAnsiAfter = sUtf8After;
    for (std::string* p : {&sAnsiBefore, &sAnsiAfter})
    {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"\xC3\xBC", "\xFC"}, {"\xC3\x9F", "\xDF"},
                                       {"\xC3\xA9", "\xE9"}})
        {
            for (std::size_t n = p->find(from); n != std::string::npos; n = p->find(from))
                p->replace(n, from.size(), to);
        }
    }
    ASSERT_EQ(::GetACP(), 1252u);
    struct
    {
        const char* what;
        std::string before;
        std::string after;
    } const cases[] = {
        {"ANSI", sAnsiBefore, sAnsiAfter},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + sUtf8Before, "\xEF\xBB\xBF" + sUtf8After},
        {"UTF-16LE with its mark", Utf16Le(sBefore), Utf16Le(sAfter)},
    };
    for (const auto& c : cases)
    {
        const CInstalledProducts products;
        products.WriteIni(c.before);
        const CChildResult added = QmList({L"add", L"QmSample"});
        EXPECT_EQ(added.dwExitCode, 0u) << c.what << e2e::Describe(added);
        EXPECT_EQ(ReadFileBytes(products.IniPath()), c.after) << c.what;
        EXPECT_EQ(HandlerReads(), (std::vector<std::wstring>{L"Tavrin Notes", L"Gr\u00fc\u00dfe", L"QmSample"}))
            << c.what;
        const CChildResult removed = QmList({L"remove", L"QmSample"});
        EXPECT_EQ(removed.dwExitCode, 0u) << c.what << e2e::Describe(removed);
        EXPECT_EQ(ReadFileBytes(products.IniPath()), c.before) << c.what;
    }
}

TEST(QmList, EditsReadBackAsTheHandlerReadsThem)
{
    // Layouts where a careless edit would change another line or land
    // where the profile service does not look.
    struct
    {
        const char* what;
        std::string before;
        std::vector<std::wstring> after;
        // When given: the file's bytes after the change.
        std::string written = {};
    } const cases[] = {
        {"blanks and letter case of key and section", "[installedproducts]\r\n  DEPENDENCIES =  A , B \r\n",
         {L"A ", L" B", L"QmSample"}},
        {"the first of two keys", "[InstalledProducts]\r\ndependencies=A\r\ndependencies=B\r\n", {L"A", L"QmSample"}},
        {"the first of two sections", "[InstalledProducts]\r\nx=1\r\n[InstalledProducts]\r\ndependencies=A\r\n",
         {L"QmSample"}},
        {"quotes around the value", "[InstalledProducts]\r\ndependencies=\"A,B\"\r\n", {L"A", L"B", L"QmSample"}},
        {"no key", "[InstalledProducts]\r\nz=2\r\n\r\n[Tail]\r\nk=v\r\n", {L"QmSample"}},
        {"no section, no line end", "[Other]\r\nk=v", {L"QmSample"}},
        {"line feeds only", "[InstalledProducts]\ndependencies=A\n", {L"A", L"QmSample"},
         "[InstalledProducts]\ndependencies=A,QmSample\n"},
        // The profile service ends a line at a lone CR as at LF and CR LF.
        {"carriage returns only", "[InstalledProducts]\rdependencies=A\rz=2", {L"A", L"QmSample"},
         "[InstalledProducts]\rdependencies=A,QmSample\rz=2"},
        {"carriage returns only, no section", "[Other]\rk=v\r", {L"QmSample"},
         "[Other]\rk=v\r[InstalledProducts]\rdependencies=QmSample\r"},
        {"carriage returns only, no key", "[InstalledProducts]\rz=2", {L"QmSample"},
         "[InstalledProducts]\rz=2\rdependencies=QmSample\r"},
        {"a lone carriage return among line feeds", "[InstalledProducts]\ndependencies=A\rB\n", {L"A", L"QmSample"},
         "[InstalledProducts]\ndependencies=A,QmSample\rB\n"},
        {"an empty file", "", {L"QmSample"}},
    };
    for (const auto& c : cases)
    {
        const CInstalledProducts products;
        products.WriteIni(c.before);
        const CChildResult added = QmList({L"add", L"QmSample"});
        EXPECT_EQ(added.dwExitCode, 0u) << c.what << e2e::Describe(added);
        EXPECT_EQ(HandlerReads(), c.after) << c.what;
        if (!c.written.empty())
        {
            EXPECT_EQ(ReadFileBytes(products.IniPath()), c.written) << c.what;
            // And back, line ends and all.
            const CChildResult removed = QmList({L"remove", L"QmSample"});
            EXPECT_EQ(removed.dwExitCode, 0u) << c.what << e2e::Describe(removed);
            std::vector<std::wstring> without = c.after;
            without.pop_back();
            EXPECT_EQ(HandlerReads(), without) << c.what;
        }
    }
}

TEST(QmList, MakesAMissingFolderAndFile)
{
    const CInstalledProducts products;
    const std::wstring sFolder = products.IniPath().substr(0, products.IniPath().rfind(L'\\'));
    ASSERT_FALSE(testpaths::FileExists(sFolder));
    // Nothing to remove: nothing is made.
    EXPECT_EQ(QmList({L"remove", L"QmSample"}).dwExitCode, 0u);
    EXPECT_FALSE(testpaths::FileExists(products.IniPath()));
    const CChildResult shown = QmList({L"show"});
    EXPECT_EQ(shown.dwExitCode, 0u) << e2e::Describe(shown);
    EXPECT_EQ(shown.sOut, "");

    const CChildResult added = QmList({L"add", L"QmSample"});
    ASSERT_EQ(added.dwExitCode, 0u) << e2e::Describe(added);
    EXPECT_EQ(ReadFileBytes(products.IniPath()), Utf16Le(L"[InstalledProducts]\r\ndependencies=QmSample\r\n"));
    EXPECT_EQ(HandlerReads(), std::vector<std::wstring>{L"QmSample"});
}

// What the file system answers for a name refuses it as the handler would:
// a folder's short name, a name Windows trims to another folder's, the
// folder that holds the list.
TEST(QmList, RefusesNamesThatOpenAnotherFolderOrTheListsOwn)
{
    const std::wstring sProduct = testpaths::UniqueName(L"QmList Own Name");
    const testpaths::CScopedFolder folder(testpaths::ProgramFilesFolder() + L"\\" + sProduct);
    const std::wstring sShort = testpaths::ShortName(folder.Path());
    const std::wstring sCommonFiles = testpaths::CommonFilesFolder();
    const std::wstring sCommonFilesName = sCommonFiles.substr(sCommonFiles.rfind(L'\\') + 1);
    ASSERT_EQ(testpaths::ProgramFilesFolder() + L"\\" + sCommonFilesName, sCommonFiles);
    const CInstalledProducts products;
    products.List("A");
    const std::string sBefore = ReadFileBytes(products.IniPath());
    struct
    {
        std::wstring name;
        const char* reason;
    } const cases[] = {
        {sShort, "not-own-name"},
        {sProduct + L".", "not-own-name"},
        {sCommonFilesName, "holds-the-list"},
    };
    for (const auto& c : cases)
    {
        if (c.name.empty() || c.name == sProduct)
        {
            std::printf("no short name of %s on this volume: not tried\n", Narrow(folder.Path()).c_str());
            continue;
        }
        const CChildResult result = QmList({L"add", c.name});
        EXPECT_EQ(result.dwExitCode, Code(EExitCode::kNameRefused)) << e2e::Describe(result);
        EXPECT_NE(result.sErr.find(c.reason), std::string::npos) << e2e::Describe(result);
    }
    EXPECT_EQ(ReadFileBytes(products.IniPath()), sBefore);
    // Else the cases would prove nothing: the folder's own name is listed.
    const CChildResult added = QmList({L"add", sProduct});
    EXPECT_EQ(added.dwExitCode, 0u) << e2e::Describe(added);
    EXPECT_EQ(HandlerReads(), (std::vector<std::wstring>{L"A", sProduct}));
}

TEST(QmList, RefusesNamesThatCanNeverBeServedAndLeavesTheFile)
{
    const CInstalledProducts products;
    products.List("A");
    const std::string sBefore = ReadFileBytes(products.IniPath());
    // remove refuses only what no entry can be; of the others, none is listed.
    const std::set<std::wstring> noEntry{L"", L"a,b"};
    for (const wchar_t* pszName : {L"", L".", L"..", L".\\", L"a\\b", L"a/b", L"C:", L"a*", L"a?", L"a|b", L"a<b",
                                      L"a,b", L" a", L"a ", L"a..b", L"a.."})
    {
        const std::wstring sName = pszName;
        const CChildResult result = QmList({L"add", sName});
        EXPECT_EQ(result.dwExitCode, Code(EExitCode::kNameRefused)) << e2e::Describe(result);
        EXPECT_NE(result.sErr.find("cannot be listed"), std::string::npos) << e2e::Describe(result);
        const CChildResult removed = QmList({L"remove", sName});
        EXPECT_EQ(removed.dwExitCode, Code(noEntry.count(sName) != 0 ? EExitCode::kNameRefused : EExitCode::kDone))
            << Narrow(sName) << e2e::Describe(removed);
    }
    EXPECT_EQ(ReadFileBytes(products.IniPath()), sBefore);
}

// docs/administering.md's mend of a hand-broken list: remove takes an entry as the
// list holds it, one that add would refuse too.
TEST(QmList, RemovesAnEntryAsTheListHoldsIt)
{
    const CInstalledProducts products;
    products.List("Tavrin Notes, Acme Help,a*b,Acme Help");
    ASSERT_EQ(HandlerReads(), (std::vector<std::wstring>{L"Tavrin Notes", L" Acme Help", L"a*b", L"Acme Help"}));
    for (const wchar_t* pszName : {L" Acme Help", L"a*b"})
    {
        const CChildResult removed = QmList({L"remove", pszName});
        EXPECT_EQ(removed.dwExitCode, 0u) << e2e::Describe(removed);
        EXPECT_NE(removed.sOut.find("removed"), std::string::npos) << e2e::Describe(removed);
    }
    EXPECT_EQ(ReadFileBytes(products.IniPath()), "[InstalledProducts]\r\ndependencies=Tavrin Notes,Acme Help\r\n");
    EXPECT_EQ(HandlerReads(), (std::vector<std::wstring>{L"Tavrin Notes", L"Acme Help"}));
    // Exact, as ever: another spelling is not listed.
    const CChildResult other = QmList({L"remove", L"Acme Help "});
    EXPECT_EQ(other.dwExitCode, 0u) << e2e::Describe(other);
    EXPECT_NE(other.sOut.find("is not listed"), std::string::npos) << e2e::Describe(other);
    EXPECT_EQ(HandlerReads(), (std::vector<std::wstring>{L"Tavrin Notes", L"Acme Help"}));
}

TEST(QmList, FailsWithItsCodeAndLeavesTheFile)
{
    struct
    {
        const char* what;
        std::string list;
        std::vector<std::wstring> arguments;
        EExitCode code;
        // Set on the list before the run, and kept by it.
        DWORD dwAttributes = 0;
    } const cases[] = {
        {"unknown command", "[InstalledProducts]\r\ndependencies=A\r\n", {L"list"}, EExitCode::kUsage},
        {"no name", "[InstalledProducts]\r\ndependencies=A\r\n", {L"add"}, EExitCode::kUsage},
        {"UTF-8 that is not", "\xEF\xBB\xBF[InstalledProducts]\r\ndependencies=A\xFF\r\n", {L"add", L"B"},
         EExitCode::kUnreadable},
        {"UTF-16LE cut in a unit", "\xFF\xFE[\0I", {L"add", L"B"}, EExitCode::kUnreadable},
        {"UTF-16BE", std::string("\xFE\xFF\0[", 4), {L"add", L"B"}, EExitCode::kEncoding},
        {"a name beyond the ANSI code page", "[InstalledProducts]\r\ndependencies=A\r\n", {L"add", L"\u4e00"},
         EExitCode::kEncoding},
        // The quotes would enclose the value once the name is there.
        {"reads back otherwise", "[InstalledProducts]\r\ndependencies='A\r\n", {L"add", L"B'"},
         EExitCode::kReadsBackOtherwise},
        // The profile service trims the blanks inside the brackets; qmlist
        // finds no section there and will not guess, nor call A unlisted.
        {"a layout read otherwise", "[ InstalledProducts ]\r\ndependencies=A\r\n", {L"remove", L"A"},
         EExitCode::kReadsBackOtherwise},
        {"past what the handler reads",
         "[InstalledProducts]\r\ndependencies=" + std::string(65530, 'a') + "\r\n", {L"add", L"Bcdef"},
         EExitCode::kReadsBackOtherwise},
        // Windows would refuse the move over it; Wine makes it and drops the attribute.
        {"read-only, add", "[InstalledProducts]\r\ndependencies=A\r\n", {L"add", L"B"}, EExitCode::kReadOnly,
         FILE_ATTRIBUTE_READONLY},
        {"read-only, remove", "[InstalledProducts]\r\ndependencies=A\r\n", {L"remove", L"A"}, EExitCode::kReadOnly,
         FILE_ATTRIBUTE_READONLY},
    };
    for (const auto& c : cases)
    {
        const CInstalledProducts products;
        products.WriteIni(c.list);
        if (c.dwAttributes != 0)
        {
            ASSERT_TRUE(::SetFileAttributesW(products.IniPath().c_str(), c.dwAttributes)) << c.what;
        }
        const CChildResult result = QmList(c.arguments);
        EXPECT_EQ(result.dwExitCode, Code(c.code)) << c.what << e2e::Describe(result);
        EXPECT_NE(result.sErr.find("qmlist: "), std::string::npos) << c.what << e2e::Describe(result);
        EXPECT_EQ(ReadFileBytes(products.IniPath()), c.list) << c.what;
        if (c.dwAttributes != 0)
        {
            EXPECT_EQ(::GetFileAttributesW(products.IniPath().c_str()) & c.dwAttributes, c.dwAttributes) << c.what;
        }
        EXPECT_EQ(testpaths::FolderEntries(products.IniPath().substr(0, products.IniPath().rfind(L'\\'))).size(), 1u)
            << c.what;
    }
}

TEST(QmList, NeedsAUsableCommonFilesFolder)
{
    const testpaths::CScopedEnvironment relative(testpaths::kCommonFilesVariable, L"relative");
    for (const std::vector<std::wstring>& arguments : {std::vector<std::wstring>{L"add", L"A"}, {L"show"}})
    {
        const CChildResult result = QmList(arguments);
        EXPECT_EQ(result.dwExitCode, Code(EExitCode::kNoCommonFiles)) << e2e::Describe(result);
        EXPECT_NE(result.sErr.find(Narrow(testpaths::kCommonFilesVariable)), std::string::npos) << e2e::Describe(result);
    }
}

// A list that is there but cannot be read: show answers as add and remove
// do, never that nothing is listed. Each state is made for real and undone
// before the next.
TEST(QmList, ShowAnswersAsAChangeForAListThatCannotBeRead)
{
    const CInstalledProducts products;
    const std::wstring& sList = products.IniPath();
    const auto expectCode = [](const char* what, EExitCode code) {
        for (const std::vector<std::wstring>& arguments :
             {std::vector<std::wstring>{L"show"}, {L"add", L"B"}, {L"remove", L"A"}})
        {
            const CChildResult result = QmList(arguments);
            EXPECT_EQ(result.dwExitCode, Code(code)) << what << ", " << Narrow(arguments[0]) << ", "
                                                     << e2e::Describe(result);
            EXPECT_NE(result.sErr.find("qmlist: "), std::string::npos) << what << ", " << e2e::Describe(result);
            EXPECT_EQ(result.sErr.find("nothing is listed"), std::string::npos)
                << what << ", " << e2e::Describe(result);
            EXPECT_EQ(result.sOut, "") << what << ", " << Narrow(arguments[0]);
        }
    };
    products.List("A");
    const std::string sBefore = ReadFileBytes(sList);
    {
        const CUniqueFileHandle heldAway(
            ::CreateFileW(sList.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(heldAway);
        expectCode("held open without sharing", EExitCode::kUnreadable);
    }
    {
        const CUniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, FileMutexName(sList).c_str()));
        ASSERT_TRUE(event);
        expectCode("the mutex's name taken by an event", EExitCode::kListBusy);
    }
    {
        const CUniqueHandle semaphore(::CreateSemaphoreW(nullptr, 1, 1, FileMutexName(sList).c_str()));
        ASSERT_TRUE(semaphore);
        expectCode("the mutex's name taken by a semaphore", EExitCode::kListBusy);
    }
    EXPECT_EQ(ReadFileBytes(sList), sBefore);
    products.RemoveIni();
    ASSERT_TRUE(::CreateDirectoryW(sList.c_str(), nullptr));
    expectCode("a folder", EExitCode::kUnreadable);
    ASSERT_TRUE(::RemoveDirectoryW(sList.c_str()));

    // Readable again: listed.
    products.List("A");
    const CChildResult shown = QmList({L"show"});
    EXPECT_EQ(shown.dwExitCode, 0u) << e2e::Describe(shown);
    EXPECT_EQ(shown.sOut, "A\n");
}

// A writer killed between making its new list and moving it over the old
// one leaves its file beside the list; the next change removes it, and only
// files of that form, and only while it owns the mutex.
TEST(QmList, RemovesTheFilesOfAWriterThatEndedMidway)
{
    const CInstalledProducts products;
    products.List("A");
    const std::wstring sFolder = products.IniPath().substr(0, products.IniPath().rfind(L'\\'));
    // As the killed writer made it, and as Windows spells such a name.
    wchar_t szLeft[MAX_PATH] = {};
    ASSERT_NE(::GetTempFileNameW(sFolder.c_str(), L"qml", 0, szLeft), 0u);
    testpaths::WriteFileBytes(szLeft, "[InstalledProducts]\r\ndependencies=A,Half");
    testpaths::WriteFileBytes(sFolder + L"\\QML1A2B.TMP", "");
    std::set<std::wstring> kept{products.IniPath()};
    for (const wchar_t* pszOther :
         {L"qml12345.tmp", L"qmlx.tmp", L"qml.tmp", L"qml1.tmp.bak", L"aqml1.tmp", L"other.tmp"})
    {
        testpaths::WriteFileBytes(sFolder + L"\\" + pszOther, "mine");
        kept.insert(sFolder + L"\\" + pszOther);
    }
    const auto entries = [&sFolder] {
        const std::vector<std::wstring> found = testpaths::FolderEntries(sFolder);
        return std::set<std::wstring>(found.begin(), found.end());
    };
    std::set<std::wstring> all = kept;
    all.insert({szLeft, sFolder + L"\\QML1A2B.TMP"});
    ASSERT_EQ(entries(), all);

    // Without the mutex they may be a live writer's: left.
    {
        const CMutexHolder holder(products.IniPath(), false);
        ASSERT_TRUE(holder.Owned());
        const CChildResult busy = QmList({L"--wait", L"0", L"add", L"B"});
        EXPECT_EQ(busy.dwExitCode, Code(EExitCode::kListBusy)) << e2e::Describe(busy);
        EXPECT_EQ(entries(), all);
    }
    const CChildResult added = QmList({L"add", L"B"});
    EXPECT_EQ(added.dwExitCode, 0u) << e2e::Describe(added);
    EXPECT_NE(added.sOut.find("removed " + Narrow(szLeft)), std::string::npos) << e2e::Describe(added);
    EXPECT_EQ(entries(), kept);
    EXPECT_EQ(HandlerReads(), (std::vector<std::wstring>{L"A", L"B"}));
    for (const std::wstring& sOther : kept)
    {
        if (sOther != products.IniPath())
        {
            EXPECT_EQ(ReadFileBytes(sOther), "mine") << Narrow(sOther);
        }
    }
}

TEST(QmList, WaitsForAnotherWriterThenFailsCleanly)
{
    const CInstalledProducts products;
    products.List("A");
    const std::string sBefore = ReadFileBytes(products.IniPath());
    std::wstring sMutexName = products.IniPath() + config_rules::kMutexSuffix;
    SanitizeObjectName(sMutexName);
    for (const bool bGlobal : {false, true})
    {
        SCOPED_TRACE(bGlobal ? "the global mutex" : "the session's mutex");
        const CMutexHolder holder(products.IniPath(), false, bGlobal);
        ASSERT_TRUE(holder.Owned());
        for (const wchar_t* pszCommand : {L"add", L"remove"})
        {
            const CChildResult result = QmList({L"--wait", L"1", pszCommand, L"A"});
            EXPECT_EQ(result.dwExitCode, Code(EExitCode::kListBusy)) << e2e::Describe(result);
            EXPECT_NE(result.sErr.find(Narrow(sMutexName)), std::string::npos) << e2e::Describe(result);
            EXPECT_EQ(ReadFileBytes(products.IniPath()), sBefore);
        }
        const CChildResult shown = QmList({L"show"});
        EXPECT_EQ(shown.dwExitCode, Code(EExitCode::kListBusy)) << e2e::Describe(shown);
        EXPECT_EQ(shown.sOut, "");
    }
    // Let go: the same change goes through.
    const CChildResult added = QmList({L"--wait", L"1", L"add", L"B"});
    EXPECT_EQ(added.dwExitCode, 0u) << e2e::Describe(added);
    EXPECT_EQ(HandlerReads(), (std::vector<std::wstring>{L"A", L"B"}));
}

TEST(QmList, TakesOverAMutexThatAWriterLeftBehind)
{
    const CInstalledProducts products;
    products.List("A");
    const CMutexHolder abandoned(products.IniPath(), true);
    ASSERT_TRUE(abandoned.Owned());
    const CChildResult added = QmList({L"--wait", L"1", L"add", L"B"});
    EXPECT_EQ(added.dwExitCode, 0u) << e2e::Describe(added);
    EXPECT_NE(added.sOut.find("ended while it held"), std::string::npos) << e2e::Describe(added);
    EXPECT_EQ(HandlerReads(), (std::vector<std::wstring>{L"A", L"B"}));
}

TEST(QmList, ChangesAtOnceAllLand)
{
    const CInstalledProducts products;
    products.List("Tavrin Notes");
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    std::vector<CChildResult> results(kWriters);
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([&results, i] { results[i] = QmList({L"add", L"P" + std::to_wstring(i)}); });
    for (std::thread& writer : writers)
        writer.join();
    std::set<std::wstring> expected{L"Tavrin Notes"};
    for (int i = 0; i < kWriters; ++i)
    {
        EXPECT_EQ(results[i].dwExitCode, 0u) << e2e::Describe(results[i]);
        expected.insert(L"P" + std::to_wstring(i));
    }
    const std::vector<std::wstring> listed = HandlerReads();
    EXPECT_EQ(std::set<std::wstring>(listed.begin(), listed.end()), expected);
    EXPECT_EQ(listed.size(), expected.size());
    EXPECT_EQ(listed.front(), L"Tavrin Notes");
}

TEST(QmList, AReaderNeverSeesAHalfWrittenList)
{
    // A long list, so that a write in place would take a while; a reader
    // that opens the file without waiting for the mutex, as a careless one
    // does, must still find one whole version each time.
    const CInstalledProducts products;
    std::string sFixed = "Tavrin Notes";
    for (int i = 0; i < 2000; ++i)
        sFixed += ",Product" + std::to_string(i);
    products.List(sFixed);
    const std::string sWithout = "[InstalledProducts]\r\ndependencies=" + sFixed + "\r\n";
    const std::string sWith = "[InstalledProducts]\r\ndependencies=" + sFixed + ",QmSample\r\n";

    std::atomic<bool> bDone = false;
    std::atomic<int> nReads = 0;
    std::vector<std::string> torn;
    std::thread reader([&] {
        while (!bDone)
        {
            const CUniqueFileHandle file(::CreateFileW(products.IniPath().c_str(), GENERIC_READ,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file)
            {
                torn.push_back("(no file)");
                continue;
            }
            std::string sBytes(sWith.size() + 16, '\0');
            DWORD dwRead = 0;
            ::ReadFile(file.get(), sBytes.data(), static_cast<DWORD>(sBytes.size()), &dwRead, nullptr);
            sBytes.resize(dwRead);
            if (sBytes != sWith && sBytes != sWithout && torn.size() < 5)
                torn.push_back(sBytes.substr(0, 40) + "... " + std::to_string(sBytes.size()) + " bytes");
            ++nReads;
        }
    });
    int nChanges = 0;
    for (int i = 0; i < 10; ++i)
    {
        nChanges += QmList({L"add", L"QmSample"}).dwExitCode == 0 ? 1 : 0;
        nChanges += QmList({L"remove", L"QmSample"}).dwExitCode == 0 ? 1 : 0;
    }
    bDone = true;
    reader.join();
    EXPECT_EQ(nChanges, 20);
    EXPECT_GT(nReads.load(), 20);
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, the first: " << (torn.empty() ? "" : torn.front());
}
