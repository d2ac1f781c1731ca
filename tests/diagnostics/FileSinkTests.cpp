#include <gtest/gtest.h>

#include "diagnostics/Logger.h"
#include "tests/support/LogCapture.h"

TEST(LogCapture, SeesRecordsOfTheFileSink)
{
    CLogCapture capture;
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - start");
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", true);
    EXPECT_EQ(capture.Records(), (std::vector<std::wstring>{L"CINIReader::GetText - start", L"CINIReader::Init - init: 1"}));
}
