#include "tests/support/LogFacilityTestSeam.h"

#include "diagnostics/Logger.h"

void CLogFacilityTestSeam::SetFileLog(bool bOn)
{
    CLogFacility::Instance().m_bFileLog = bOn;
}

void CLogFacilityTestSeam::SetLog4cplus(bool bOn)
{
    CLogFacility::Instance().m_bLog4cplus = bOn;
}

void CLogFacilityTestSeam::SetPrefix(const std::wstring& sPrefix)
{
    CLogFacility::Instance().m_sPrefix = sPrefix;
}

bool CLogFacilityTestSeam::FileLog()
{
    return CLogFacility::Instance().m_bFileLog;
}

bool CLogFacilityTestSeam::Log4cplus()
{
    return CLogFacility::Instance().m_bLog4cplus;
}

std::wstring CLogFacilityTestSeam::Prefix()
{
    return CLogFacility::Instance().m_sPrefix;
}

bool CLogFacilityTestSeam::Shutdown()
{
    return CLogFacility::Instance().Shutdown();
}

CRITICAL_SECTION& CLogFacilityTestSeam::Lock()
{
    return CLogFacility::Instance().m_csLock;
}

CScopedLogSwitches::CScopedLogSwitches(bool bLog4cplus, bool bFileLog, const std::wstring& sPrefix)
    : m_bLog4cplus(CLogFacilityTestSeam::Log4cplus()),
      m_bFileLog(CLogFacilityTestSeam::FileLog()),
      m_sPrefix(CLogFacilityTestSeam::Prefix())
{
    CLogFacilityTestSeam::SetLog4cplus(bLog4cplus);
    CLogFacilityTestSeam::SetFileLog(bFileLog);
    CLogFacilityTestSeam::SetPrefix(sPrefix);
}

CScopedLogSwitches::~CScopedLogSwitches()
{
    CLogFacilityTestSeam::SetLog4cplus(m_bLog4cplus);
    CLogFacilityTestSeam::SetFileLog(m_bFileLog);
    CLogFacilityTestSeam::SetPrefix(m_sPrefix);
}
