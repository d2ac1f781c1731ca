// CINIReader on real INI files in the prefix's temporary folder, with real
// named mutexes.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/WinResources.h"
#include "config/ConfigRules.h"
#include "config/INIReader.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestPaths.h"

namespace
{
const std::wstring kSection = L"InstalledProducts";
const std::wstring kKey = L"dependencies";

std::wstring TempFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length);
}

std::wstring MutexNameOf(const std::wstring& sPath)
{
    std::wstring sName = sPath + config_rules::kMutexSuffix;
    SanitizeObjectName(sName);
    return sName;
}

// True when a mutex of that name exists in the system right now.
bool MutexExists(const std::wstring& sName)
{
    const CUniqueHandle hMutex(::OpenMutexW(SYNCHRONIZE, FALSE, sName.c_str()));
    return static_cast<bool>(hMutex);
}

std::vector<std::wstring> Keys(const std::map<std::wstring, bool>& items)
{
    std::vector<std::wstring> keys;
    for (const auto& item : items)
        keys.push_back(item.first);
    return keys;
}

// A private folder per test under TEMP, for the test's own INI files.
class INIReaderTest : public testing::Test
{
protected:
    INIReaderTest() : m_folder(TempFolder() + testpaths::UniqueName(L"qm_ini_")) {}

    // Writes an INI file (single-byte text) into the folder and answers its path.
    std::wstring WriteIni(const std::string& sContent, const std::wstring& sName = L"InstalledProducts.ini")
    {
        std::wstring sPath = m_folder.Path() + L"\\" + sName;
        testpaths::WriteFileBytes(sPath, sContent);
        return sPath;
    }

    std::wstring WriteDependencies(const std::string& sValue)
    {
        return WriteIni("[InstalledProducts]\r\ndependencies=" + sValue + "\r\n");
    }

    testpaths::CScopedFolder m_folder;
};
} // namespace

TEST_F(INIReaderTest, GetListSplitsTheValueIntoAnOrderedSetOfExactItems)
{
    struct
    {
        std::string value;
        std::vector<std::wstring> items;
    } const cases[] = {
        {"a,b,c", {L"a", L"b", L"c"}},
        {"c,a,b,a", {L"a", L"b", L"c"}},
        {",a,,b,", {L"a", L"b"}},
        {"a, b", {L" b", L"a"}},
        {"App,app", {L"App", L"app"}},
        {"", {}},
        // The profile service strips the blanks around the whole value and one
        // pair of enclosing quotes; blanks inside stay in the items.
        {"  a , b  ", {L" b", L"a "}},
        {"\"a,b\"", {L"a", L"b"}},
        {"'a, ,b'", {L" ", L"a", L"b"}},
    };
    for (const auto& c : cases)
    {
        CINIReader reader;
        ASSERT_TRUE(reader.Init(WriteDependencies(c.value)));
        EXPECT_EQ(Keys(reader.GetList(kSection, kKey)), c.items) << "value \"" << c.value << "\"";
    }
}

TEST_F(INIReaderTest, NamesMatchInAnyCaseWhileItemsCompareExactly)
{
    CINIReader reader;
    ASSERT_TRUE(reader.Init(WriteIni("[InstalledProducts]\r\nDependencies=App,Tools\r\n")));

    EXPECT_EQ(reader.GetText(L"installedproducts", L"DEPENDENCIES"), L"App,Tools");
    const auto items = reader.GetList(L"INSTALLEDPRODUCTS", L"dependencies");
    EXPECT_EQ(Keys(items), (std::vector<std::wstring>{L"App", L"Tools"}));
    EXPECT_EQ(items.count(L"app"), 0u);
}

TEST_F(INIReaderTest, AbsentSectionOrKeyGivesEmptyTextAndNoItem)
{
    CINIReader reader;
    ASSERT_TRUE(reader.Init(WriteIni("[Other]\r\ndependencies=a\r\n[InstalledProducts]\r\nversions=b\r\n")));

    EXPECT_EQ(reader.GetText(kSection, kKey), L"");
    EXPECT_TRUE(reader.GetList(kSection, kKey).empty());
    EXPECT_EQ(reader.GetText(L"Missing", L"versions"), L"");
    EXPECT_TRUE(reader.GetList(L"Missing", L"versions").empty());
    // The file is read at all: the keys that are there are found.
    EXPECT_EQ(reader.GetText(L"Other", kKey), L"a");
}

TEST_F(INIReaderTest, LongValueIsReadWholeUpToTheCapAndItsCutPieceIsNeverListed)
{
    // The cap: 65,535 characters. A value that reaches it may have been cut.
    const std::string sPast2047 = std::string(2040, 'x') + ",abcdefghij" + std::string(1000, 'z');
    const std::string sBelowCap = std::string(65000, 'x') + "," + std::string(533, 'y');
    const std::string sAtCap = std::string(65000, 'x') + "," + std::string(534, 'y');
    const std::string sPastCap = std::string(65000, 'x') + ",QmSampleProfessional" + std::string(1000, 'y') + ",B";
    struct
    {
        const char* what;
        const std::string& value;
        std::size_t textLength;
        std::vector<std::wstring> items;
    } const cases[] = {
        {"past 2047", sPast2047, sPast2047.size(), {L"abcdefghij" + std::wstring(1000, L'z'), std::wstring(2040, L'x')}},
        {"one below the cap", sBelowCap, 65534, {std::wstring(65000, L'x'), std::wstring(533, L'y')}},
        {"at the cap", sAtCap, 65535, {std::wstring(65000, L'x')}},
        {"past the cap", sPastCap, 65535, {std::wstring(65000, L'x')}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CINIReader reader;
        ASSERT_TRUE(reader.Init(WriteDependencies(c.value)));
        const std::wstring sText = reader.GetText(kSection, kKey);
        EXPECT_EQ(sText.size(), c.textLength);
        EXPECT_TRUE(sText == std::wstring(c.value.begin(), c.value.begin() + c.textLength));
        EXPECT_EQ(Keys(reader.GetList(kSection, kKey)), c.items);
    }
}

TEST_F(INIReaderTest, MissingFileFailsInitCreatesNoMutexAndReadsNothing)
{
    const std::wstring sPath = m_folder.Path() + L"\\Absent.ini";
    CINIReader reader;
    EXPECT_FALSE(reader.Init(sPath));
    EXPECT_FALSE(MutexExists(MutexNameOf(sPath)));
    EXPECT_TRUE(reader.GetList(kSection, kKey).empty());
    EXPECT_EQ(reader.GetText(kSection, kKey), L"");

    // The path was stored: once the file appears, GetText (which does not
    // look at the outcome of Init) finds it, while GetList still answers
    // nothing.
    WriteIni("[InstalledProducts]\r\ndependencies=a\r\n", L"Absent.ini");
    EXPECT_EQ(reader.GetText(kSection, kKey), L"a");
    EXPECT_TRUE(reader.GetList(kSection, kKey).empty());
}

TEST_F(INIReaderTest, ReaderThatWasNeverInitialisedReadsNothing)
{
    WriteDependencies("a");
    CINIReader reader;
    EXPECT_EQ(reader.GetText(kSection, kKey), L"");
    EXPECT_TRUE(reader.GetList(kSection, kKey).empty());
}

TEST_F(INIReaderTest, FileRemovedAfterInitReadsNothing)
{
    const std::wstring sPath = WriteDependencies("a");
    CINIReader reader;
    ASSERT_TRUE(reader.Init(sPath));
    ASSERT_TRUE(::DeleteFileW(sPath.c_str()));
    EXPECT_EQ(reader.GetText(kSection, kKey), L"");
    EXPECT_TRUE(reader.GetList(kSection, kKey).empty());
}

TEST_F(INIReaderTest, FolderPassesTheExistenceTest)
{
    CINIReader reader;
    EXPECT_TRUE(reader.Init(m_folder.Path()));
    EXPECT_TRUE(MutexExists(MutexNameOf(m_folder.Path())));
    EXPECT_EQ(reader.GetText(kSection, kKey), L"");
}

TEST_F(INIReaderTest, MutexIsNamedAfterThePathAndHeldForTheReadersLife)
{
    // A non-ASCII letter, one outside the BMP (two code units), blanks and dots.
    const std::wstring sName = L"Caf\x00E9 \xD83D\xDE00.Products.ini";
    const std::wstring sPath = WriteIni("[InstalledProducts]\r\ndependencies=a\r\n", sName);
    const std::wstring sMutex = MutexNameOf(sPath);
    ASSERT_NE(sMutex.find(L"_Caf_____Products_ini_Tavrin_MUTEX"), std::wstring::npos);
    ASSERT_FALSE(MutexExists(sMutex));
    {
        CINIReader reader;
        ASSERT_TRUE(reader.Init(sPath));
        EXPECT_TRUE(MutexExists(sMutex));
        // Held but not owned: another thread takes it at once.
        DWORD dwWait = WAIT_FAILED;
        std::thread other([&] {
            const CUniqueHandle hSecond(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, sMutex.c_str()));
            dwWait = ::WaitForSingleObject(hSecond.get(), 0);
            if (dwWait == WAIT_OBJECT_0)
                ::ReleaseMutex(hSecond.get());
        });
        other.join();
        EXPECT_EQ(dwWait, static_cast<DWORD>(WAIT_OBJECT_0));
    }
    // The reader closed its handle, the last one.
    EXPECT_FALSE(MutexExists(sMutex));
}

// The same name in the global namespace, which every session shares, is
// made beside the session's own, both so that any reader may take them:
// everyone and app containers may wait and let go.
TEST_F(INIReaderTest, TheGlobalMutexIsMadeTooAndEveryReaderMayTakeBoth)
{
    const std::wstring sPath = WriteDependencies("a");
    const std::wstring sGlobal = L"Global\\" + MutexNameOf(sPath);
    EXPECT_EQ(sGlobal, GlobalFileMutexName(sPath));
    ASSERT_FALSE(MutexExists(sGlobal));
    CINIReader reader;
    ASSERT_TRUE(reader.Init(sPath));
    EXPECT_TRUE(MutexExists(sGlobal));
    for (const std::wstring& sName : {MutexNameOf(sPath), sGlobal})
    {
        SCOPED_TRACE(testpaths::Narrow(sName));
        const CUniqueHandle hMutex(::OpenMutexW(READ_CONTROL, FALSE, sName.c_str()));
        ASSERT_TRUE(hMutex);
        PSECURITY_DESCRIPTOR pDescriptor = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, ::GetSecurityInfo(hMutex.get(), SE_KERNEL_OBJECT,
                                                   DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, nullptr,
                                                   nullptr, nullptr, nullptr, &pDescriptor));
        const CUniqueLocalMemory descriptor(pDescriptor);
        wchar_t* pszText = nullptr;
        ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            pDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION, &pszText, nullptr));
        const CUniqueLocalMemory text(pszText);
        const std::wstring sText = pszText;
        EXPECT_NE(sText.find(L"(A;;0x100001;;;WD)"), std::wstring::npos) << testpaths::Narrow(sText);
        // App containers, by the alias Wine writes, or by their SID.
        EXPECT_TRUE(sText.find(L"(A;;0x100001;;;AC)") != std::wstring::npos ||
                    sText.find(L"(A;;0x100001;;;S-1-15-2-1)") != std::wstring::npos)
            << testpaths::Narrow(sText);
        // The integrity label is the Windows check kit's to look at: Wine
        // enforces none.
    }
}

TEST_F(INIReaderTest, WhereBareNamesAreGlobalTheGlobalMutexAloneIsTakenAndKeepsOthersOut)
{
    // Windows's session 0, where the bare name names the global mutex: a
    // wait for all of two handles to one object would fail there.
    const std::wstring sPath = WriteDependencies("a");
    CFileMutexes mutexes;
    ASSERT_TRUE(OpenFileMutexes(mutexes, sPath, true));
    EXPECT_FALSE(mutexes.hSession);
    EXPECT_FALSE(MutexExists(MutexNameOf(sPath)));
    ASSERT_TRUE(mutexes.hGlobal);
    const auto resultInAnotherThread = [&sPath](bool bBareNamesGlobal) {
        EFileLock result = EFileLock::kFailed;
        std::thread([&] {
            CFileMutexes other;
            if (OpenFileMutexes(other, sPath, bBareNamesGlobal))
                result = CFileMutexLock(other, 0).Result();
        }).join();
        return result;
    };
    {
        const CFileMutexLock lock(mutexes, 0);
        ASSERT_EQ(lock.Result(), EFileLock::kHeld);
        // Neither a reader of session 0 nor one of a user's session gets in.
        EXPECT_EQ(resultInAnotherThread(true), EFileLock::kTimedOut);
        EXPECT_EQ(resultInAnotherThread(false), EFileLock::kTimedOut);
    }
    EXPECT_EQ(resultInAnotherThread(true), EFileLock::kHeld);
    EXPECT_EQ(resultInAnotherThread(false), EFileLock::kHeld);
}

TEST_F(INIReaderTest, ReadersOfOneFileShareOneMutex)
{
    const std::wstring sPath = WriteDependencies("a");
    const std::wstring sMutex = MutexNameOf(sPath);
    auto pFirst = std::make_unique<CINIReader>();
    ASSERT_TRUE(pFirst->Init(sPath));
    {
        // The second one opens the first one's mutex.
        CINIReader second;
        ASSERT_TRUE(second.Init(sPath));
        pFirst.reset();
        EXPECT_TRUE(MutexExists(sMutex));
        EXPECT_EQ(Keys(second.GetList(kSection, kKey)), std::vector<std::wstring>{L"a"});
    }
    EXPECT_FALSE(MutexExists(sMutex));
}

TEST_F(INIReaderTest, NameTakenByAnObjectOfAnotherKindFailsInit)
{
    const std::wstring sPath = WriteDependencies("a");
    const CUniqueHandle hEvent(::CreateEventW(nullptr, TRUE, FALSE, MutexNameOf(sPath).c_str()));
    ASSERT_TRUE(hEvent);

    CINIReader reader;
    EXPECT_FALSE(reader.Init(sPath));
    EXPECT_TRUE(reader.GetList(kSection, kKey).empty());
    // GetText does not look at the outcome of Init.
    EXPECT_EQ(reader.GetText(kSection, kKey), L"a");
}

TEST_F(INIReaderTest, SecondInitLetsGoOfTheFirstFilesMutex)
{
    const std::wstring sFirst = WriteIni("[InstalledProducts]\r\ndependencies=a\r\n", L"First.ini");
    const std::wstring sSecond = WriteIni("[InstalledProducts]\r\ndependencies=b\r\n", L"Second.ini");

    CINIReader reader;
    ASSERT_TRUE(reader.Init(sFirst));
    ASSERT_TRUE(reader.Init(sSecond));
    EXPECT_FALSE(MutexExists(MutexNameOf(sFirst)));
    EXPECT_TRUE(MutexExists(MutexNameOf(sSecond)));
    EXPECT_EQ(Keys(reader.GetList(kSection, kKey)), std::vector<std::wstring>{L"b"});

    // Rebinding to a missing file leaves nothing held and nothing to read.
    EXPECT_FALSE(reader.Init(m_folder.Path() + L"\\Absent.ini"));
    EXPECT_FALSE(MutexExists(MutexNameOf(sSecond)));
    EXPECT_TRUE(reader.GetList(kSection, kKey).empty());
}

TEST(OpenFileMutex, EmptyPathAnswersFalseAndLeavesTheHandleAlone)
{
    CUniqueHandle hMutex(::CreateMutexW(nullptr, FALSE, nullptr));
    const HANDLE hBefore = hMutex.get();
    ASSERT_NE(hBefore, nullptr);
    EXPECT_FALSE(OpenFileMutex(hMutex, L""));
    EXPECT_EQ(hMutex.get(), hBefore);
}

TEST_F(INIReaderTest, InitAndGetTextWriteTheirSixStatementsInOrder)
{
    const std::wstring sPath = WriteDependencies("b,a");
    const CLogCapture capture;
    CINIReader reader;
    ASSERT_TRUE(reader.Init(sPath));
    EXPECT_EQ(Keys(reader.GetList(kSection, kKey)), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_EQ(reader.GetText(kSection, L"absent"), L"");

    const std::vector<std::wstring> expected = {
        L"CINIReader::Init - path: " + sPath,
        L"CINIReader::Init - init: 1",
        // GetList writes nothing of its own, only its GetText's.
        L"CINIReader::GetText - start",
        L"CINIReader::GetText - sSection: InstalledProducts",
        L"CINIReader::GetText - sParamName: dependencies",
        L"CINIReader::GetText - result: b,a",
        L"CINIReader::GetText - start",
        L"CINIReader::GetText - sSection: InstalledProducts",
        L"CINIReader::GetText - sParamName: absent",
        L"CINIReader::GetText - result: ",
    };
    EXPECT_EQ(capture.Records(), expected);
}

TEST_F(INIReaderTest, MissingFileLeavesOnlyTheInitAndStartStatements)
{
    const std::wstring sPath = m_folder.Path() + L"\\Absent.ini";
    const CLogCapture capture;
    CINIReader reader;
    EXPECT_FALSE(reader.Init(sPath));
    EXPECT_TRUE(reader.GetList(kSection, kKey).empty());
    EXPECT_EQ(reader.GetText(kSection, kKey), L"");

    const std::vector<std::wstring> expected = {
        L"CINIReader::Init - path: " + sPath,
        L"CINIReader::Init - init: 0",
        // GetList stops before reading; GetText stops at the existence test.
        L"CINIReader::GetText - start",
    };
    EXPECT_EQ(capture.Records(), expected);
}
