// The file sink, %TEMP%\toolbar_log.txt, with its switch turned on through
// the test seam, and the state the library ships in: both switches off.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/WinResources.h"
#include "diagnostics/Logger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LogFacilityTestSeam.h"
#include "tests/support/TestPaths.h"

namespace
{
using testpaths::CScopedEnvironment;
using testpaths::CScopedFolder;

const wchar_t kLogName[] = L"toolbar_log.txt";

std::wstring FreshFolderPath()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring sBase(buffer, length);
    if (sBase.back() != L'\\')
        sBase += L'\\';
    return sBase + testpaths::UniqueName(L"qm_diag_");
}

int SecondOfDay(const SYSTEMTIME& time)
{
    return time.wHour * 3600 + time.wMinute * 60 + time.wSecond;
}

// A value whose insertion into a wide stream fails.
struct CThrowingValue
{
};
std::wostream& operator<<(std::wostream&, const CThrowingValue&)
{
    throw std::runtime_error("value cannot be written");
}
} // namespace

TEST(FileSink, RecordTextsWithAndWithoutValue)
{
    CLogCapture capture;
    const DWORD dwNotFound = ERROR_FILE_NOT_FOUND;
    const LONG nMoreData = ERROR_MORE_DATA;
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - start");
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::GetCommonName()", std::wstring(L"Tavrin Shared"));
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", true);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", false);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::OpenRegistryKey(), Open error", dwNotFound);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::getValue(...), QueryStringValue error", nMoreData);
    LOG_LINE(DEBUG_LOG_LEVEL, L"signed code", -13);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - result", std::wstring());
    LOG_LINE(ERROR_LOG_LEVEL, "fail to unload log4cplusU.dll");

    EXPECT_EQ(capture.Records(), (std::vector<std::wstring>{
                                     L"CINIReader::GetText - start",
                                     L"CRegistry::GetCommonName(): Tavrin Shared",
                                     L"CINIReader::Init - init: 1",
                                     L"CINIReader::Init - init: 0",
                                     L"CRegistry::OpenRegistryKey(), Open error: 2",
                                     L"CRegistry::getValue(...), QueryStringValue error: 234",
                                     L"signed code: -13",
                                     L"CINIReader::GetText - result: ",
                                     L"fail to unload log4cplusU.dll",
                                 }));
}

TEST(FileSink, LineIsLocalTimeSeparatorTextAndCrLf)
{
    CLogCapture capture;
    SYSTEMTIME before = {};
    SYSTEMTIME after = {};
    ::GetLocalTime(&before);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::Init - created path", std::wstring(L"C:\\x"));
    ::GetLocalTime(&after);

    const std::string sBytes = testpaths::ReadFileBytes(capture.LogFilePath());
    ASSERT_EQ(sBytes.size(), 8u + std::string(" | CRegistry::Init - created path: C:\\x ||\r\n").size()) << sBytes;
    EXPECT_EQ(sBytes.substr(8), " | CRegistry::Init - created path: C:\\x ||\r\n");
    const std::string sTime = sBytes.substr(0, 8);
    ASSERT_EQ(sTime[2], ':');
    ASSERT_EQ(sTime[5], ':');
    const int nSecond = std::stoi(sTime.substr(0, 2)) * 3600 + std::stoi(sTime.substr(3, 2)) * 60 +
                        std::stoi(sTime.substr(6, 2));
    if (SecondOfDay(after) >= SecondOfDay(before)) // not across midnight
    {
        EXPECT_GE(nSecond, SecondOfDay(before)) << sTime;
        EXPECT_LE(nSecond, SecondOfDay(after)) << sTime;
    }
}

TEST(FileSink, AppendsOneLinePerRecordAcrossOpens)
{
    CLogCapture capture;
    for (int i = 0; i < 3; ++i)
        LOG_LINE(DEBUG_LOG_LEVEL, L"record", i);
    EXPECT_EQ(capture.Records(), (std::vector<std::wstring>{L"record: 0", L"record: 1", L"record: 2"}));
}

TEST(FileSink, CutsTheTextToItsFirst300Characters)
{
    const struct
    {
        std::size_t nLength;
        std::size_t nWritten;
    } cases[] = {{0, 0}, {299, 299}, {300, 300}, {301, 300}, {5000, 300}};
    for (const auto& c : cases)
    {
        CLogCapture capture;
        std::wstring sText;
        for (std::size_t i = 0; i < c.nLength; ++i)
            sText += static_cast<wchar_t>(L'a' + i % 26);
        CLogFacility::WriteFileLogLine(sText);
        const std::vector<std::wstring> records = capture.Records();
        ASSERT_EQ(records.size(), 1u) << c.nLength;
        EXPECT_EQ(records[0], sText.substr(0, c.nWritten)) << c.nLength;
    }
}

TEST(FileSink, StoresOneBytePerCharacterAndQuestionMarkAboveU00FF)
{
    CLogCapture capture;
    // e-acute, y-diaeresis, A-macron, euro sign, a surrogate pair (two units), a tab.
    CLogFacility::WriteFileLogLine(L"x\u00E9\u00FF\u0100\u20AC\U0001F600\ty");
    const std::string sBytes = testpaths::ReadFileBytes(capture.LogFilePath());
    ASSERT_GE(sBytes.size(), 11u);
    EXPECT_EQ(sBytes.substr(11), std::string("x\xE9\xFF????\ty ||\r\n"));
}

TEST(FileSink, TempEndingInBackslashGetsNoSecondOne)
{
    // At the length limit a doubled "\" would not fit, so the record would be lost.
    CScopedFolder base(FreshFolderPath());
    std::wstring sFolder = base.Path() + L"\\";
    sFolder += std::wstring(MAX_PATH - 1 - (sizeof kLogName / sizeof kLogName[0] - 1) - sFolder.size() - 1, L'd');
    testpaths::CreateFolders(sFolder);
    const std::wstring sTemp = sFolder + L"\\"; // TEMP, "\" included, plus the name: 259 characters
    ASSERT_EQ(sTemp.size() + 15, static_cast<std::size_t>(MAX_PATH - 1));
    CScopedEnvironment temp(L"TEMP", sTemp);
    CScopedLogSwitches switches(false, true);

    LOG_LINE(DEBUG_LOG_LEVEL, L"at the limit");
    EXPECT_TRUE(testpaths::FileExists(sTemp + kLogName));
}

TEST(FileSink, TempThatLeavesNoRoomForTheNameDropsTheRecord)
{
    CScopedFolder base(FreshFolderPath());
    const std::size_t nName = sizeof kLogName / sizeof kLogName[0] - 1;
    // TEMP + "\" + name: 259 characters fit (with the terminator, 260), 260 do not.
    const struct
    {
        std::size_t nTempLength;
        bool bWritten;
    } cases[] = {{MAX_PATH - 2 - nName, true}, {MAX_PATH - 1 - nName, false}};
    for (const auto& c : cases)
    {
        std::wstring sTemp = base.Path() + L"\\";
        sTemp += std::wstring(c.nTempLength - sTemp.size(), c.bWritten ? L'w' : L'n');
        testpaths::CreateFolders(sTemp);
        ASSERT_EQ(sTemp.size(), c.nTempLength);
        CScopedEnvironment temp(L"TEMP", sTemp);
        CScopedLogSwitches switches(false, true);

        LOG_LINE(DEBUG_LOG_LEVEL, L"near the limit");
        EXPECT_EQ(testpaths::FileExists(sTemp + L"\\" + kLogName), c.bWritten) << c.nTempLength;
        EXPECT_EQ(static_cast<bool>(CLogFacility::OpenLogFile(L"rb")), c.bWritten) << c.nTempLength;
    }
}

TEST(FileSink, TempUnsetEmptyTooLongOrMissingFolderDropsTheRecord)
{
    CScopedFolder base(FreshFolderPath());
    const struct
    {
        const char* pWhat;
        bool bSet;
        std::wstring sTemp;
    } cases[] = {
        {"unset", false, L""},
        {"empty", true, L""},
        {"longer than MAX_PATH", true, base.Path() + L"\\" + std::wstring(400, L'x')},
        {"no such folder", true, base.Path() + L"\\missing"},
    };
    for (const auto& c : cases)
    {
        CScopedEnvironment temp(L"TEMP", c.sTemp, c.bSet);
        CScopedLogSwitches switches(false, true);
        LOG_LINE(DEBUG_LOG_LEVEL, L"dropped", std::wstring(L"quietly"));
        CLogFacility::WriteFileLogLine(L"LOG_CLEAN_STRING");
        EXPECT_FALSE(CLogFacility::OpenLogFile(L"ab")) << c.pWhat;
        EXPECT_TRUE(CLogFacility::LogFileNeedsClean()) << c.pWhat;
    }
    // Nothing landed beside the folders either.
    EXPECT_FALSE(testpaths::FileExists(base.Path() + L"\\" + kLogName));
    EXPECT_FALSE(testpaths::FileExists(base.Path() + L"\\missing"));
}

TEST(FileSink, CleanStringEmptiesOnlyAFileOf4096000BytesOrMore)
{
    const std::string sOld = "old line\r\n";
    const struct
    {
        const char* pWhat;
        long long nSize; // -1: no log file yet
        const wchar_t* pText;
        bool bStartsAfresh;
    } cases[] = {
        {"no file yet", -1, L"LOG_CLEAN_STRING", true},
        {"one byte short", 4095999, L"LOG_CLEAN_STRING", false},
        {"at the limit", 4096000, L"LOG_CLEAN_STRING", true},
        {"above the limit", 4200000, L"LOG_CLEAN_STRING", true},
        {"text before", 4096000, L" LOG_CLEAN_STRING", false},
        {"text after", 4096000, L"LOG_CLEAN_STRING: x", false},
        {"other case", 4096000, L"log_clean_string", false},
        {"ordinary record", 4096000, L"CINIReader::GetText - start", false},
    };
    for (const auto& c : cases)
    {
        CLogCapture capture;
        std::string sBefore;
        if (c.nSize >= 0)
        {
            sBefore = sOld + std::string(static_cast<std::size_t>(c.nSize) - sOld.size(), 'x');
            testpaths::WriteFileBytes(capture.LogFilePath(), sBefore);
        }
        EXPECT_EQ(CLogFacility::LogFileNeedsClean(), c.nSize < 0 || c.nSize >= 4096000) << c.pWhat;

        CLogFacility::WriteFileLogLine(c.pText);

        const std::string sAfter = testpaths::ReadFileBytes(capture.LogFilePath());
        const std::string sLine = " | " + testpaths::Narrow(c.pText) + " ||\r\n";
        if (c.bStartsAfresh)
        {
            EXPECT_EQ(sAfter.size(), 8 + sLine.size()) << c.pWhat;
            EXPECT_EQ(sAfter.substr(8), sLine) << c.pWhat;
        }
        else
        {
            ASSERT_EQ(sAfter.size(), sBefore.size() + 8 + sLine.size()) << c.pWhat;
            EXPECT_EQ(sAfter.compare(0, sBefore.size(), sBefore), 0) << c.pWhat;
            EXPECT_EQ(sAfter.substr(sBefore.size() + 8), sLine) << c.pWhat;
        }
    }
}

TEST(FileSink, CleanStringThroughLogLineStartsTheFileAfresh)
{
    CLogCapture capture;
    testpaths::WriteFileBytes(capture.LogFilePath(), std::string(4096000, 'x'));
    LOG_LINE(DEBUG_LOG_LEVEL, L"LOG_CLEAN_STRING");
    LOG_LINE(DEBUG_LOG_LEVEL, L"next");
    EXPECT_EQ(capture.Records(), (std::vector<std::wstring>{L"LOG_CLEAN_STRING", L"next"}));
}

TEST(FileSink, PrefixNeverReachesTheFile)
{
    CLogCapture capture;
    CScopedLogSwitches switches(false, true, L"tag");
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::GetCommonName()", std::wstring(L"name"));
    EXPECT_EQ(capture.Records(), (std::vector<std::wstring>{L"CRegistry::GetCommonName(): name"}));
}

TEST(FileSink, ExceptionWhileBuildingTheTextReachesTheCaller)
{
    // Only the log4cplus branch catches; the file branch lets it through.
    CLogCapture capture;
    EXPECT_THROW(LOG_LINE(DEBUG_LOG_LEVEL, L"value", CThrowingValue()), std::runtime_error);
    EXPECT_TRUE(capture.Records().empty());
}

TEST(FileSink, RecordsWrittenAtOnceFromManyThreadsAllLand)
{
    CLogCapture capture;
    const int nThreads = 8;
    const int nRecords = 100;
    std::atomic<int> nReady{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([t, &nReady] {
            ++nReady;
            while (nReady.load() < nThreads)
                std::this_thread::yield();
            for (int i = 0; i < nRecords; ++i)
                LOG_LINE(DEBUG_LOG_LEVEL, L"thread", t * 1000 + i);
        });
    for (std::thread& thread : threads)
        thread.join();

    const std::vector<std::wstring> records = capture.Records();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(nThreads * nRecords));
    std::vector<int> seen(nThreads, 0);
    for (const std::wstring& sRecord : records)
    {
        ASSERT_EQ(sRecord.compare(0, 8, L"thread: "), 0) << testpaths::Narrow(sRecord);
        const int nValue = std::stoi(sRecord.substr(8));
        EXPECT_EQ(nValue % 1000, seen[nValue / 1000]++) << "records of one thread out of order";
    }
}

TEST(FileSink, WriterWaitsWhileAnotherHoldsTheLogFile)
{
    // Another writer (any process) holding the log's write lock: the record
    // waits for it instead of writing over its line.
    CLogCapture capture;
    LOG_LINE(DEBUG_LOG_LEVEL, L"first");
    const CUniqueFileHandle other(::CreateFileW(capture.LogFilePath().c_str(), GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(other);
    OVERLAPPED range = {};
    range.Offset = MAXDWORD;
    range.OffsetHigh = MAXDWORD;
    ASSERT_TRUE(::LockFileEx(other.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range));

    std::thread writer([] { LOG_LINE(DEBUG_LOG_LEVEL, L"second"); });
    ::Sleep(200);
    EXPECT_EQ(capture.Records(), (std::vector<std::wstring>{L"first"}));
    ::UnlockFileEx(other.get(), 0, 1, 0, &range);
    writer.join();
    EXPECT_EQ(capture.Records(), (std::vector<std::wstring>{L"first", L"second"}));
}

TEST(BothSwitchesOff, NothingIsWrittenAndLog4cplusIsNotLoaded)
{
    CScopedFolder folder(FreshFolderPath());
    CScopedEnvironment temp(L"TEMP", folder.Path());
    CScopedLogSwitches switches(false, false, L"tag");

    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - start");
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", true);
    LOG_LINE(ERROR_LOG_LEVEL, L"CRegistry::OpenRegistryKey(), Open error", 2u);
    LOG_LINE(DEBUG_LOG_LEVEL, L"LOG_CLEAN_STRING");
    // No text is built: a value that cannot be written is never touched.
    LOG_LINE(DEBUG_LOG_LEVEL, L"value", CThrowingValue());

    EXPECT_FALSE(testpaths::FileExists(folder.Path() + L"\\" + kLogName));
    EXPECT_EQ(::GetModuleHandleW(L"log4cplusU.dll"), nullptr);
}

TEST(Shutdown, WithLog4cplusOffOnlyTakesAndReleasesTheLock)
{
    CLogCapture capture;
    CScopedLogSwitches switches(false, true);

    EXPECT_FALSE(CLogFacilityTestSeam::Shutdown());
    EXPECT_FALSE(CLogFacilityTestSeam::Log4cplus());
    EXPECT_TRUE(CLogFacilityTestSeam::FileLog());
    EXPECT_TRUE(capture.Records().empty());
    EXPECT_EQ(::GetModuleHandleW(L"log4cplusU.dll"), nullptr);
    // Released: another thread can take it (the owner could take it again anyway).
    bool bTaken = false;
    std::thread other([&bTaken] {
        bTaken = ::TryEnterCriticalSection(&CLogFacilityTestSeam::Lock()) != FALSE;
        if (bTaken)
            ::LeaveCriticalSection(&CLogFacilityTestSeam::Lock());
    });
    other.join();
    EXPECT_TRUE(bTaken);
}
