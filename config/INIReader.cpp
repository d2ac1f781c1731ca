#include "config/INIReader.h"

#include <shlwapi.h>

#include "config/ConfigRules.h"
#include "diagnostics/Logger.h"

namespace
{
// The profile service cuts a value to the buffer it is given, less the NUL,
// and answers that length; the buffer then grows by doubling up to a cap far
// above any real value. A value that fills the cap may have been cut.
constexpr DWORD kFirstBufferLength = 2048;
constexpr DWORD kMaxBufferLength = 65536;
} // namespace

void SanitizeObjectName(std::wstring& sName)
{
    config_rules::SanitizeObjectName(sName);
}

std::wstring FileMutexName(const std::wstring& sPath)
{
    std::wstring sName = sPath + config_rules::kMutexSuffix;
    SanitizeObjectName(sName);
    return sName;
}

bool OpenFileMutex(CUniqueHandle& hMutex, const std::wstring& sPath)
{
    if (sPath.empty())
        return false;

    const std::wstring sName = FileMutexName(sPath);

    // Waiting needs SYNCHRONIZE, letting go of it MUTEX_MODIFY_STATE.
    hMutex.reset(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, sName.c_str()));
    if (hMutex)
        return true;

    // Whether another reader created it between the two calls does not
    // matter: CreateMutexW then hands out the existing one.
    hMutex.reset(::CreateMutexW(nullptr, FALSE, sName.c_str()));
    return static_cast<bool>(hMutex);
}

CFileMutexLock::CFileMutexLock(HANDLE hMutex, DWORD dwTimeoutMs) noexcept : m_hMutex(hMutex), m_result(EFileLock::kFailed)
{
    if (m_hMutex == nullptr)
        return;
    switch (::WaitForSingleObject(m_hMutex, dwTimeoutMs))
    {
    case WAIT_OBJECT_0:
        m_result = EFileLock::kHeld;
        break;
    case WAIT_ABANDONED:
        m_result = EFileLock::kAbandoned;
        break;
    case WAIT_TIMEOUT:
        m_result = EFileLock::kTimedOut;
        break;
    default:
        break;
    }
}

CFileMutexLock::~CFileMutexLock()
{
    if (m_result == EFileLock::kHeld || m_result == EFileLock::kAbandoned)
        ::ReleaseMutex(m_hMutex);
}

CFileMutexLock CINIReader::LockFile(DWORD dwTimeoutMs) const noexcept
{
    return CFileMutexLock(m_bInit ? m_hMutex.get() : nullptr, dwTimeoutMs);
}

bool CINIReader::Init(const std::wstring& sPath)
{
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - path", sPath);

    // A reader bound before keeps no handle of its earlier file.
    m_hMutex.reset();

    m_bFileFound = ::PathFileExistsW(sPath.c_str()) != FALSE;
    m_bInit = m_bFileFound && OpenFileMutex(m_hMutex, sPath);
    m_sPath = sPath;

    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - init", m_bInit);
    return m_bInit;
}

std::wstring CINIReader::GetText(const std::wstring& sSection, const std::wstring& sParamName)
{
    bool bCut = false;
    return ReadValue(sSection, sParamName, bCut);
}

std::wstring CINIReader::ReadValue(const std::wstring& sSection, const std::wstring& sParamName, bool& bCut)
{
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - start");

    bCut = false;
    if (!::PathFileExistsW(m_sPath.c_str()))
        return std::wstring();

    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - sSection", sSection);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - sParamName", sParamName);

    std::wstring sResult;
    for (DWORD dwBufferLength = kFirstBufferLength;; dwBufferLength *= 2)
    {
        sResult.assign(dwBufferLength, L'\0');
        const DWORD dwLength = ::GetPrivateProfileStringW(sSection.c_str(), sParamName.c_str(), L"", sResult.data(),
                                                          dwBufferLength, m_sPath.c_str());
        // The service terminates within the size given: the length is less.
        sResult.resize(dwLength < dwBufferLength ? dwLength : dwBufferLength - 1);
        if (sResult.size() + 1 < dwBufferLength)
            break;
        if (dwBufferLength >= kMaxBufferLength)
        {
            bCut = true;
            break;
        }
    }

    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - result", sResult);
    return sResult;
}

std::vector<std::wstring> CINIReader::GetNames(const std::wstring& sSection, const std::wstring& sParamName)
{
    if (!m_bInit)
        return std::vector<std::wstring>();
    bool bCut = false;
    const std::wstring sValue = ReadValue(sSection, sParamName, bCut);
    // A cut piece could be the start of a longer name: it is never listed.
    return config_rules::SplitNames(bCut ? config_rules::CompletePieces(sValue) : sValue);
}

std::map<std::wstring, bool> CINIReader::GetList(const std::wstring& sSection, const std::wstring& sParamName)
{
    std::map<std::wstring, bool> items;
    for (std::wstring& sName : GetNames(sSection, sParamName))
        items.emplace(std::move(sName), false);
    return items;
}
