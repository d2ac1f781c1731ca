// qmlist as a product's installer runs it: a process of its own in a private
// Common Files folder (the variable the handler reads), checked against the
// bytes on disk and against what the handler itself reads.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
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
    CMutexHolder(const std::wstring& sListPath, bool bAbandon)
    {
        // Kept open, so that an abandoned mutex outlives its thread's handle.
        OpenFileMutex(m_hMutex, sListPath);
        std::atomic<bool> bOwned = false;
        m_thread = std::thread([&, sListPath, bAbandon] {
            CUniqueHandle hMutex;
            OpenFileMutex(hMutex, sListPath);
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
    } const cases[] = {
        {"blanks and letter case of key and section", "[installedproducts]\r\n  DEPENDENCIES =  A , B \r\n",
         {L"A ", L" B", L"QmSample"}},
        {"the first of two keys", "[InstalledProducts]\r\ndependencies=A\r\ndependencies=B\r\n", {L"A", L"QmSample"}},
        {"the first of two sections", "[InstalledProducts]\r\nx=1\r\n[InstalledProducts]\r\ndependencies=A\r\n",
         {L"QmSample"}},
        {"quotes around the value", "[InstalledProducts]\r\ndependencies=\"A,B\"\r\n", {L"A", L"B", L"QmSample"}},
        {"no key", "[InstalledProducts]\r\nz=2\r\n\r\n[Tail]\r\nk=v\r\n", {L"QmSample"}},
        {"no section, no line end", "[Other]\r\nk=v", {L"QmSample"}},
        {"line feeds only", "[InstalledProducts]\ndependencies=A\n", {L"A", L"QmSample"}},
        {"an empty file", "", {L"QmSample"}},
    };
    for (const auto& c : cases)
    {
        const CInstalledProducts products;
        products.WriteIni(c.before);
        const CChildResult added = QmList({L"add", L"QmSample"});
        EXPECT_EQ(added.dwExitCode, 0u) << c.what << e2e::Describe(added);
        EXPECT_EQ(HandlerReads(), c.after) << c.what;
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

TEST(QmList, RefusesNamesThatCanNeverBeServedAndLeavesTheFile)
{
    const CInstalledProducts products;
    products.List("A");
    const std::string sBefore = ReadFileBytes(products.IniPath());
    for (const wchar_t* pszName : {L"", L".", L"..", L".\\", L"a\\b", L"a/b", L"C:", L"a*", L"a?", L"a|b", L"a<b",
                                      L"a,b", L" a", L"a "})
    {
        const std::wstring sName = pszName;
        const CChildResult result = QmList({L"add", sName});
        EXPECT_EQ(result.dwExitCode, Code(EExitCode::kNameRefused)) << e2e::Describe(result);
        EXPECT_NE(result.sErr.find("cannot be listed"), std::string::npos) << e2e::Describe(result);
        EXPECT_EQ(QmList({L"remove", sName}).dwExitCode, Code(EExitCode::kNameRefused)) << Narrow(sName);
    }
    EXPECT_EQ(ReadFileBytes(products.IniPath()), sBefore);
}

TEST(QmList, FailsWithItsCodeAndLeavesTheFile)
{
    struct
    {
        const char* what;
        std::string list;
        std::vector<std::wstring> arguments;
        EExitCode code;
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
    };
    for (const auto& c : cases)
    {
        const CInstalledProducts products;
        products.WriteIni(c.list);
        const CChildResult result = QmList(c.arguments);
        EXPECT_EQ(result.dwExitCode, Code(c.code)) << c.what << e2e::Describe(result);
        EXPECT_NE(result.sErr.find("qmlist: "), std::string::npos) << c.what << e2e::Describe(result);
        EXPECT_EQ(ReadFileBytes(products.IniPath()), c.list) << c.what;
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

TEST(QmList, WaitsForAnotherWriterThenFailsCleanly)
{
    const CInstalledProducts products;
    products.List("A");
    const std::string sBefore = ReadFileBytes(products.IniPath());
    std::wstring sMutexName = products.IniPath() + config_rules::kMutexSuffix;
    SanitizeObjectName(sMutexName);
    {
        const CMutexHolder holder(products.IniPath(), false);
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
