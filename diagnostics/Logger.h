// The one diagnostic statement of the library, LOG_LINE, and the process-wide
// switchboard behind it. Both sinks (log4cplus's root logger, and a text file
// in %TEMP%) are off and nothing in the library turns them on.
//
// QM_LOG_SINKS (set by the build) says whether the sinks are built in. The
// shipped DLL builds them out: a LOG_LINE there evaluates its arguments but
// builds no record, and neither the record's formatting (the wide string stream
// and the locale machinery behind it) nor log4cplus is linked. The libraries
// the tests link build them in: a LOG_LINE reads two booleans, which only the
// tests' seam turns on, and log4cplusU.dll is bound late and never loaded
// while its switch is off.
#pragma once

#include <windows.h>

#include <sstream>
#include <string>

#include "common/WinResources.h"

#if !defined(QM_LOG_SINKS)
#error "QM_LOG_SINKS: the build says whether the diagnostic sinks are built in (1) or out (0)"
#endif
constexpr bool kLogSinksBuiltIn = QM_LOG_SINKS != 0;

// log4cplus level numbers, so that callers need no log4cplus header.
constexpr int DEBUG_LOG_LEVEL = 10000;
constexpr int ERROR_LOG_LEVEL = 40000;

// LOG_LINE(level, L"Class::Method - what") or LOG_LINE(level, L"...", value):
// the value is anything a wide output stream takes.
#define LOG_LINE(level, ...) CLogFacility::Instance().Record((level), __FILE__, __LINE__, __VA_ARGS__)

class CLogFacility
{
public:
    // The facility of this module, made at the first call (thread safe) and
    // shut down when the module's statics are destroyed.
    static CLogFacility& Instance();

    CLogFacility(const CLogFacility&) = delete;
    CLogFacility& operator=(const CLogFacility&) = delete;

    // Both forms of LOG_LINE: a wide (or narrow) literal message, then at
    // most one value. The text is built only in the branch of the sink that
    // is on. An exception in the log4cplus branch becomes a fallback line in
    // the file; the file branch catches nothing. With the sinks built out
    // there is no branch: the call has evaluated its arguments, and that is all.
    template <typename TChar, typename... TValue>
    void Record([[maybe_unused]] int nLevel, [[maybe_unused]] const char* pFile, [[maybe_unused]] int nLine,
                [[maybe_unused]] const TChar* pMessage, [[maybe_unused]] const TValue&... value)
    {
        static_assert(sizeof...(TValue) <= 1, "LOG_LINE takes one value at the most");
        if constexpr (kLogSinksBuiltIn)
        {
            if (m_bLog4cplus)
            {
                try
                {
                    std::wostringstream text;
                    text << L"[" << m_sPrefix << L"] " << pMessage;
                    ((text << L": " << value), ...);
                    SendToLog4cplus(nLevel, text.str(), pFile, nLine);
                }
                catch (...)
                {
                    WriteLog4cplusFallback();
                }
            }
            else if (m_bFileLog)
            {
                std::wostringstream text;
                text << pMessage;
                ((text << L": " << value), ...);
                WriteFileLogLine(text.str());
            }
        }
    }

    // The file sink's parts, defined only where the sinks are built in.

    // Writes one line "HH:MM:SS | text ||" CR LF to the log file, the text cut
    // to 300 characters, one byte per character; writers of the file take
    // turns. Does not look at the file switch; failures drop the line silently.
    static void WriteFileLogLine(const std::wstring& sText) noexcept;

    // Opens %TEMP%\toolbar_log.txt with a C runtime mode ("ab", "wb" or "rb":
    // binary, so that each character is one byte and lines end in exactly
    // CR LF). Empty when TEMP is unset, too long for the path, or the open
    // fails.
    static CUniqueFileStream OpenLogFile(const wchar_t* pMode) noexcept;

    // True when the log file cannot be opened for reading or holds 4,096,000
    // bytes or more.
    static bool LogFileNeedsClean() noexcept;

private:
    friend class CLogFacilityTestSeam;

    CLogFacility() noexcept;
    ~CLogFacility();

    // Turns the log4cplus sink off, shuts log4cplus down and unloads it;
    // returns the log4cplus switch afterwards (always false). Only the
    // facility's destruction runs it.
    bool Shutdown() noexcept;

    // Hands the text to log4cplus's root logger; log4cplusU.dll is loaded
    // by the first of these calls.
    static void SendToLog4cplus(int nLevel, const std::wstring& sText, const char* pFile, int nLine);
    static void WriteLog4cplusFallback() noexcept;

    bool m_bLog4cplus;
    std::wstring m_sPrefix;
    bool m_bFileLog;
    CRITICAL_SECTION m_csLock;
    // Declared after the section: deletes it before its storage goes.
    CUniqueCriticalSection m_csLockOwner;
};
