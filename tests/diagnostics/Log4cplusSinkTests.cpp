// The log4cplus sink against the real log4cplusU.dll, which lies beside this
// program: its root logger gets a file appender of log4cplus's own with a
// layout that shows level, source file, line and message. Every call into
// log4cplus, the test's own included, goes through the delay-load import, so
// the facility's shutdown really unloads the library.
#include <windows.h>

#include <gtest/gtest.h>

#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics/Logger.h"
#include "tests/diagnostics/LateBinding.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LogFacilityTestSeam.h"
#include "tests/support/TestPaths.h"

namespace
{
using latebinding::Log4cplusLoaded;

struct CThrowingValue
{
};
std::wostream& operator<<(std::wostream&, const CThrowingValue&)
{
    throw std::runtime_error("value cannot be written");
}

std::wstring Wide(const char* pText)
{
    return std::wstring(pText, pText + std::char_traits<char>::length(pText));
}

std::vector<std::wstring> Lines(const std::string& sBytes)
{
    std::vector<std::wstring> lines;
    std::size_t nStart = 0;
    while (nStart < sBytes.size())
    {
        std::size_t nEnd = sBytes.find('\n', nStart);
        if (nEnd == std::string::npos)
            nEnd = sBytes.size();
        std::string sLine = sBytes.substr(nStart, nEnd - nStart);
        if (!sLine.empty() && sLine.back() == '\r')
            sLine.pop_back();
        lines.push_back(Wide(sLine.c_str()));
        nStart = nEnd + 1;
    }
    return lines;
}

// Gives the root logger one file appender writing "LEVEL|file|line|message".
void ConfigureRoot(const std::wstring& sFile, log4cplus::LogLevel nLevel)
{
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    log4cplus::SharedAppenderPtr appender(new log4cplus::FileAppender(sFile, std::ios_base::trunc, true, true));
    appender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(L"%p|%F|%L|%m%n")));
    root.addAppender(appender);
    root.setLogLevel(nLevel);
}

class Log4cplusSink : public testing::Test
{
protected:
    void SetUp() override
    {
        ConfigureRoot(m_sLog4cplusFile, log4cplus::TRACE_LOG_LEVEL);
        CLogFacilityTestSeam::SetLog4cplus(true);
    }

    void TearDown() override
    {
        // Closes the appender and unloads the library; no log4cplus object
        // of the test may outlive this.
        CLogFacilityTestSeam::SetLog4cplus(true);
        EXPECT_FALSE(CLogFacilityTestSeam::Shutdown());
        EXPECT_FALSE(Log4cplusLoaded());
    }

    // The lines the appender wrote.
    std::vector<std::wstring> Log4cplusLines() const
    {
        if (!testpaths::FileExists(m_sLog4cplusFile))
            return {};
        return Lines(testpaths::ReadFileBytes(m_sLog4cplusFile));
    }

    static std::wstring Line(const wchar_t* pLevel, int nLine, const std::wstring& sMessage)
    {
        return std::wstring(pLevel) + L"|" + Wide(__FILE__) + L"|" + std::to_wstring(nLine) + L"|" + sMessage;
    }

    CLogCapture m_capture; // TEMP of this test, to see what reaches the file sink
    CScopedLogSwitches m_switches{false, false};
    // The appender's files, in the private TEMP folder (removed with it).
    const std::wstring m_sLog4cplusFolder =
        m_capture.LogFilePath().substr(0, m_capture.LogFilePath().rfind(L'\\')) + L"\\log4cplus";
    const std::wstring m_sLog4cplusFile = m_sLog4cplusFolder + L"\\records.log";
};
} // namespace

TEST_F(Log4cplusSink, RecordTextLevelSourceFileAndLine)
{
    const DWORD dwNotFound = ERROR_FILE_NOT_FOUND;
    const LONG nMoreData = ERROR_MORE_DATA;
    const int nFirst = __LINE__ + 1;
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - start");
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::GetCommonName()", std::wstring(L"Tavrin Shared"));
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", true);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", false);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::OpenRegistryKey(), Open error", dwNotFound);
    LOG_LINE(ERROR_LOG_LEVEL, L"CRegistry::getValue(...), QueryStringValue error", nMoreData);
    LOG_LINE(ERROR_LOG_LEVEL, "fail to unload log4cplusU.dll");

    EXPECT_EQ(Log4cplusLines(), (std::vector<std::wstring>{
                                    Line(L"DEBUG", nFirst, L"[] CINIReader::GetText - start"),
                                    Line(L"DEBUG", nFirst + 1, L"[] CRegistry::GetCommonName(): Tavrin Shared"),
                                    Line(L"DEBUG", nFirst + 2, L"[] CINIReader::Init - init: 1"),
                                    Line(L"DEBUG", nFirst + 3, L"[] CINIReader::Init - init: 0"),
                                    Line(L"DEBUG", nFirst + 4, L"[] CRegistry::OpenRegistryKey(), Open error: 2"),
                                    Line(L"ERROR", nFirst + 5,
                                         L"[] CRegistry::getValue(...), QueryStringValue error: 234"),
                                    Line(L"ERROR", nFirst + 6, L"[] fail to unload log4cplusU.dll"),
                                }));
    EXPECT_TRUE(m_capture.Records().empty());
}

TEST_F(Log4cplusSink, RootLevelDecidesWhatIsLogged)
{
    ConfigureRoot(m_sLog4cplusFile, log4cplus::ERROR_LOG_LEVEL);
    LOG_LINE(DEBUG_LOG_LEVEL, L"below the level");
    const int nLine = __LINE__ + 1;
    LOG_LINE(ERROR_LOG_LEVEL, L"at the level", 7);
    EXPECT_EQ(Log4cplusLines(), (std::vector<std::wstring>{Line(L"ERROR", nLine, L"[] at the level: 7")}));
}

TEST_F(Log4cplusSink, PrefixIsWrittenInBrackets)
{
    CLogFacilityTestSeam::SetPrefix(L"QM");
    const int nLine = __LINE__ + 1;
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::GetCommonName()", std::wstring(L"name"));
    EXPECT_EQ(Log4cplusLines(),
              (std::vector<std::wstring>{Line(L"DEBUG", nLine, L"[QM] CRegistry::GetCommonName(): name")}));
}

TEST_F(Log4cplusSink, LongTextIsNotCut)
{
    const std::wstring sValue(1000, L'v');
    const int nLine = __LINE__ + 1;
    LOG_LINE(DEBUG_LOG_LEVEL, L"long", sValue);
    EXPECT_EQ(Log4cplusLines(), (std::vector<std::wstring>{Line(L"DEBUG", nLine, L"[] long: " + sValue)}));
}

TEST_F(Log4cplusSink, WithBothSwitchesOnOnlyLog4cplusGetsTheRecord)
{
    CLogFacilityTestSeam::SetFileLog(true);
    CLogFacilityTestSeam::SetPrefix(L"P");
    const int nLine = __LINE__ + 1;
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", true);
    EXPECT_EQ(Log4cplusLines(), (std::vector<std::wstring>{Line(L"DEBUG", nLine, L"[P] CINIReader::Init - init: 1")}));
    EXPECT_TRUE(m_capture.Records().empty());
    EXPECT_FALSE(testpaths::FileExists(m_capture.LogFilePath()));
}

TEST_F(Log4cplusSink, ExceptionGivesTheFallbackLineInTheFileEvenWithItsSwitchOff)
{
    ASSERT_FALSE(CLogFacilityTestSeam::FileLog());
    EXPECT_NO_THROW(LOG_LINE(DEBUG_LOG_LEVEL, L"value", CThrowingValue()));
    LOG_LINE(DEBUG_LOG_LEVEL, L"after");
    EXPECT_EQ(m_capture.Records(), (std::vector<std::wstring>{L"LOG_LINE - Log4CPLUS EXCEPTION!!!!"}));
    ASSERT_EQ(Log4cplusLines().size(), 1u);
    EXPECT_EQ(Log4cplusLines()[0].substr(Log4cplusLines()[0].rfind(L'|') + 1), L"[] after");
}

TEST_F(Log4cplusSink, ShutdownTurnsTheSinkOffAndUnloadsTheLibrary)
{
    CLogFacilityTestSeam::SetFileLog(true);
    LOG_LINE(DEBUG_LOG_LEVEL, L"before");
    ASSERT_TRUE(Log4cplusLoaded());

    EXPECT_FALSE(CLogFacilityTestSeam::Shutdown());
    EXPECT_FALSE(CLogFacilityTestSeam::Log4cplus());
    EXPECT_FALSE(Log4cplusLoaded());
    ASSERT_EQ(Log4cplusLines().size(), 1u);
    // Unloading worked, so no ERROR record; later records go to the file.
    LOG_LINE(DEBUG_LOG_LEVEL, L"after");
    EXPECT_EQ(m_capture.Records(), (std::vector<std::wstring>{L"after"}));
    EXPECT_FALSE(Log4cplusLoaded());
}

TEST_F(Log4cplusSink, LibraryLoadsAgainAfterShutdown)
{
    EXPECT_FALSE(CLogFacilityTestSeam::Shutdown());
    ASSERT_FALSE(Log4cplusLoaded());

    // The import thunks were put back: the next call loads a fresh library.
    const std::wstring sSecond = m_sLog4cplusFolder + L"\\second.log";
    ConfigureRoot(sSecond, log4cplus::TRACE_LOG_LEVEL);
    EXPECT_TRUE(Log4cplusLoaded());
    CLogFacilityTestSeam::SetLog4cplus(true);
    const int nLine = __LINE__ + 1;
    LOG_LINE(DEBUG_LOG_LEVEL, L"again");
    EXPECT_EQ(Lines(testpaths::ReadFileBytes(sSecond)),
              (std::vector<std::wstring>{Line(L"DEBUG", nLine, L"[] again")}));
}

TEST(Log4cplusPresent, SwitchesOffNeverLoadIt)
{
    // Beside this program the library could be found, so not loading it is a choice.
    testpaths::CScopedFolder temp(latebinding::PrivateTemp());
    testpaths::CScopedEnvironment environment(L"TEMP", temp.Path());
    CScopedLogSwitches switches(false, false);
    ASSERT_FALSE(Log4cplusLoaded());

    CUniqueModule probe(::LoadLibraryW((latebinding::ProgramFolder() + L"\\..\\LogProbe.dll").c_str()));
    ASSERT_TRUE(probe) << "LogProbe.dll: error " << ::GetLastError();
    const auto pfnProbe = reinterpret_cast<void (*)()>(::GetProcAddress(probe.get(), "QmLogProbe"));
    ASSERT_NE(pfnProbe, nullptr);
    pfnProbe();
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", true);
    EXPECT_FALSE(Log4cplusLoaded());
    probe.reset();
    EXPECT_FALSE(Log4cplusLoaded());
    EXPECT_FALSE(testpaths::FileExists(temp.Path() + L"\\toolbar_log.txt"));

    // Positive control: it is there to be loaded.
    CUniqueModule log4cplus(::LoadLibraryW(L"log4cplusU.dll"));
    EXPECT_TRUE(log4cplus);
}
