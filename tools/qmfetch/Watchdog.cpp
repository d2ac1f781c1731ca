#include "tools/qmfetch/Watchdog.h"

#include <chrono>

#include "tools/qmfetch/ResultNames.h"

namespace qmfetch
{
CWatchdog::CWatchdog(CReport& report, DWORD dwLimitMs, DWORD dwTimeoutSeconds)
    : m_report(report), m_dwLimitMs(dwLimitMs), m_dwTimeoutSeconds(dwTimeoutSeconds), m_hrExitCode(kTimedOut)
{
    m_thread = std::thread([this] { Watch(); });
}

CWatchdog::~CWatchdog()
{
    Disarm();
}

void CWatchdog::SetExitCode(HRESULT hrExitCode) noexcept
{
    m_hrExitCode = hrExitCode;
    m_bReported = true;
}

void CWatchdog::Disarm() noexcept
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDisarmed = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CWatchdog::Watch() noexcept
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(m_dwLimitMs), [this] { return m_bDisarmed; }))
            return;
    }
    if (!m_bReported)
    {
        try
        {
            m_report.LineFromOtherThread(L"qmfetch: gave up after " + std::to_wstring(m_dwTimeoutSeconds) +
                                             L" s: the request blocks the calling thread (a handler that does not"
                                             L" return from Start?) and cannot be aborted; stopping.",
                                         500);
            const std::wstring sLast = m_report.LastProgress(500);
            m_report.LineFromOtherThread(L"qmfetch: last progress report: " + (sLast.empty() ? L"none" : sLast) + L".",
                                         500);
            m_report.LineFromOtherThread(L"result:       " + DescribeResult(kTimedOut), 500);
        }
        catch (...)
        {
        }
    }
    // Nothing else can run on the stuck thread: end the process here. A
    // partial output file is marked for deletion and goes with its handle.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(m_hrExitCode.load()));
}
} // namespace qmfetch
