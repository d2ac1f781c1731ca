// Lines on standard error: UTF-8 into a pipe or file, wide text into a
// console. The watchdog thread may write too, so writes are serialised.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "tools/shared/Console.h"

namespace qmfetch
{
using tools::IsConsole;
using tools::ToUtf8;
using tools::WriteText;

class CReport
{
public:
    // Writes to standard error, or to hTarget; a null target writes nothing.
    CReport() noexcept;
    explicit CReport(HANDLE hTarget) noexcept;
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;

    // Writes sLine and a line end.
    void Line(const std::wstring& sLine) noexcept;
    // Writes a line prefixed with the time since the report was made.
    void Event(const std::wstring& sKind, const std::wstring& sText) noexcept;
    // For the watchdog: waits at most dwWaitMs for a writer that may be stuck.
    void LineFromOtherThread(const std::wstring& sLine, DWORD dwWaitMs) noexcept;
    // The text of the last "progress" event; empty when there was none or a
    // writer held the report for longer than dwWaitMs.
    std::wstring LastProgress(DWORD dwWaitMs);

private:
    void WriteLocked(const std::wstring& sLine) noexcept;

    HANDLE m_hTarget; // not owned
    bool m_bConsole = false;
    ULONGLONG m_ullStartMs = 0;
    std::wstring m_sLastProgress;
    std::timed_mutex m_mutex;
};
} // namespace qmfetch
