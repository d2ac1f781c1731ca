// The tests' only way to reach the diagnostic switches, which the library
// itself never touches. Compiled into the test support library, never into
// the shipped DLL.
#pragma once

#include <windows.h>

#include <string>

class CLogFacilityTestSeam
{
public:
    static void SetFileLog(bool bOn);
    static void SetLog4cplus(bool bOn);
    static void SetPrefix(const std::wstring& sPrefix);
    static bool FileLog();
    static bool Log4cplus();
    static std::wstring Prefix();
    // Runs the facility's shutdown as its destruction would.
    static bool Shutdown();
    static CRITICAL_SECTION& Lock();
};

// Sets both switches and the prefix for a scope and puts the previous state back.
class CScopedLogSwitches
{
public:
    CScopedLogSwitches(bool bLog4cplus, bool bFileLog, const std::wstring& sPrefix = std::wstring());
    ~CScopedLogSwitches();
    CScopedLogSwitches(const CScopedLogSwitches&) = delete;
    CScopedLogSwitches& operator=(const CScopedLogSwitches&) = delete;

private:
    bool m_bLog4cplus;
    bool m_bFileLog;
    std::wstring m_sPrefix;
};
