#include "config/INIReader.h"

#include <shlwapi.h>

#include "config/ConfigRules.h"
#include "diagnostics/Logger.h"

namespace
{
// The profile service cuts a longer value to 2047 characters and the NUL.
constexpr DWORD kValueBufferLength = 2048;
} // namespace

void SanitizeObjectName(std::wstring& sName)
{
    config_rules::SanitizeObjectName(sName);
}

bool OpenFileMutex(CUniqueHandle& hMutex, const std::wstring& sPath)
{
    if (sPath.empty())
        return false;

    std::wstring sName = sPath + config_rules::kMutexSuffix;
    SanitizeObjectName(sName);

    hMutex.reset(::OpenMutexW(SYNCHRONIZE, FALSE, sName.c_str()));
    if (hMutex)
        return true;

    // Whether another reader created it between the two calls does not
    // matter: CreateMutexW then hands out the existing one.
    hMutex.reset(::CreateMutexW(nullptr, FALSE, sName.c_str()));
    return static_cast<bool>(hMutex);
}

bool CINIReader::Init(const std::wstring& sPath)
{
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - path", sPath);

    // A reader bound before keeps no handle of its earlier file.
    m_hMutex.reset();

    m_bInit = ::PathFileExistsW(sPath.c_str()) != FALSE;
    if (m_bInit)
        m_bInit = OpenFileMutex(m_hMutex, sPath);
    m_sPath = sPath;

    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", m_bInit);
    return m_bInit;
}

std::wstring CINIReader::GetText(const std::wstring& sSection, const std::wstring& sParamName)
{
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - start");

    if (!::PathFileExistsW(m_sPath.c_str()))
        return std::wstring();

    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - sSection", sSection);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - sParamName", sParamName);

    wchar_t buffer[kValueBufferLength] = {};
    ::GetPrivateProfileStringW(sSection.c_str(), sParamName.c_str(), L"", buffer, kValueBufferLength,
                               m_sPath.c_str());
    // The service terminates within the size given; the last unit stays NUL
    // in any case.
    buffer[kValueBufferLength - 1] = L'\0';
    const std::wstring sResult(buffer);

    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - result", sResult);
    return sResult;
}

std::map<std::wstring, bool> CINIReader::GetList(const std::wstring& sSection, const std::wstring& sParamName)
{
    if (!m_bInit)
        return std::map<std::wstring, bool>();
    return config_rules::SplitItems(GetText(sSection, sParamName));
}
