#include "tools/qmfetch/Report.h"

#include <chrono>
#include <cwchar>
#include <iterator>

namespace qmfetch
{
CReport::CReport() noexcept : CReport(::GetStdHandle(STD_ERROR_HANDLE)) {}

CReport::CReport(HANDLE hTarget) noexcept
    : m_hTarget(hTarget), m_bConsole(IsConsole(hTarget)), m_ullStartMs(::GetTickCount64())
{
}

void CReport::Line(const std::wstring& sLine) noexcept
{
    std::lock_guard<std::timed_mutex> lock(m_mutex);
    WriteLocked(sLine);
}

void CReport::Event(const std::wstring& sKind, const std::wstring& sText) noexcept
{
    try
    {
        wchar_t szPrefix[32] = {};
        std::swprintf(szPrefix, std::size(szPrefix), L"%6llu ms  %-9ls ", ::GetTickCount64() - m_ullStartMs,
                      sKind.c_str());
        const std::wstring sLine = szPrefix + sText;
        std::lock_guard<std::timed_mutex> lock(m_mutex);
        if (sKind == L"progress")
            m_sLastProgress = sText;
        WriteLocked(sLine);
    }
    catch (...)
    {
        // Out of memory for a report line: the line is lost, the fetch goes on.
    }
}

void CReport::LineFromOtherThread(const std::wstring& sLine, DWORD dwWaitMs) noexcept
{
    if (m_mutex.try_lock_for(std::chrono::milliseconds(dwWaitMs)))
    {
        std::lock_guard<std::timed_mutex> lock(m_mutex, std::adopt_lock);
        WriteLocked(sLine);
        return;
    }
    WriteLocked(sLine);
}

std::wstring CReport::LastProgress(DWORD dwWaitMs)
{
    if (!m_mutex.try_lock_for(std::chrono::milliseconds(dwWaitMs)))
        return std::wstring();
    std::lock_guard<std::timed_mutex> lock(m_mutex, std::adopt_lock);
    return m_sLastProgress;
}

void CReport::WriteLocked(const std::wstring& sLine) noexcept
{
    try
    {
        WriteText(m_hTarget, m_bConsole, sLine + (m_bConsole ? L"\r\n" : L"\n"));
    }
    catch (...)
    {
    }
}
} // namespace qmfetch
