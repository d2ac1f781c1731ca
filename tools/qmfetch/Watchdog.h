// The last guard of --timeout: a handler that blocks the calling thread
// inside Start (or a bind that will not stop) never lets the message loop
// see its deadline, so a second thread ends the process a little later.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/qmfetch/Report.h"

namespace qmfetch
{
class CWatchdog
{
public:
    // Ends the process after dwLimitMs unless Disarm comes first.
    CWatchdog(CReport& report, DWORD dwLimitMs, DWORD dwTimeoutSeconds);
    ~CWatchdog();
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    // Once the outcome is reported, a late stop ends with this code, silently.
    void SetExitCode(HRESULT hrExitCode) noexcept;
    void Disarm() noexcept;

private:
    void Watch() noexcept;

    CReport& m_report;
    DWORD m_dwLimitMs;
    DWORD m_dwTimeoutSeconds;
    std::atomic<HRESULT> m_hrExitCode;
    std::atomic<bool> m_bReported{false};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bDisarmed = false;
    std::thread m_thread;
};
} // namespace qmfetch
