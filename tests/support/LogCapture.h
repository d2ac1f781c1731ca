// Captures the diagnostic records of a test through the real file sink.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TestPaths.h"

// Points TEMP at a fresh private folder and switches the file sink on for its life; restores both after.
class CLogCapture
{
public:
    CLogCapture();
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;

    // The record texts (the part between "HH:MM:SS | " and " ||") of every line written since construction, in order.
    std::vector<std::wstring> Records() const;

    // %TEMP%\toolbar_log.txt while the capture lives.
    std::wstring LogFilePath() const;

private:
    testpaths::CScopedFolder m_folder;
    testpaths::CScopedEnvironment m_temp;
    bool m_bOldFileLog;
};
