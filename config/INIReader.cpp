#include "config/INIReader.h"

#include <sddl.h>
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

std::wstring FileMutexName(const std::wstring& sPath)
{
    std::wstring sName = sPath + config_rules::kMutexSuffix;
    SanitizeObjectName(sName);
    return sName;
}

namespace
{
// Every reader may wait on the mutex and let it go (SYNCHRONIZE and
// MUTEX_MODIFY_STATE for everyone and for app containers); the system and
// administrators may do anything; the low label lets a low-integrity reader
// take it, which the default medium label would refuse.
constexpr wchar_t kMutexSecurity[] = L"D:(A;;0x00100001;;;WD)(A;;0x00100001;;;S-1-15-2-1)(A;;GA;;;SY)(A;;GA;;;BA)"
                                     L"S:(ML;;NW;;;LW)";

// The descriptor of kMutexSecurity, made once for the process: a request
// makes both mutexes whenever no other reader holds them open, and parsing
// the text cost about 35 us each time (measured under Wine). A constant, not
// a value read from anywhere; null when it cannot be made.
PSECURITY_DESCRIPTOR MutexSecurity() noexcept
{
    static const CUniqueLocalMemory s_security = [] {
        CUniqueLocalMemory security;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kMutexSecurity, SDDL_REVISION_1, security.put(),
                                                                    nullptr))
            security.reset();
        return security;
    }();
    return s_security.get();
}

bool OpenOrCreateMutex(CUniqueHandle& hMutex, const std::wstring& sName)
{
    // Waiting needs SYNCHRONIZE, letting go of it MUTEX_MODIFY_STATE.
    hMutex.reset(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, sName.c_str()));
    if (hMutex)
        return true;

    // Whether another reader created it between the two calls does not
    // matter: CreateMutexW then hands out the existing one. Without the
    // descriptor the default one still serves this user.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, MutexSecurity(), FALSE};
    hMutex.reset(::CreateMutexW(&attributes, FALSE, sName.c_str()));
    return static_cast<bool>(hMutex);
}
} // namespace

std::wstring GlobalFileMutexName(const std::wstring& sPath)
{
    return L"Global\\" + FileMutexName(sPath);
}

bool OpenFileMutex(CUniqueHandle& hMutex, const std::wstring& sPath)
{
    if (sPath.empty())
        return false;
    return OpenOrCreateMutex(hMutex, FileMutexName(sPath));
}

bool BareNamesAreGlobal() noexcept
{
    // A process keeps its session for its whole life.
    static const bool s_bGlobal = [] {
        DWORD dwSession = 0;
        return ::ProcessIdToSessionId(::GetCurrentProcessId(), &dwSession) && dwSession == 0;
    }();
    return s_bGlobal;
}

bool OpenFileMutexes(CFileMutexes& mutexes, const std::wstring& sPath, bool bBareNamesGlobal)
{
    mutexes.hSession.reset();
    if (!sPath.empty() && OpenOrCreateMutex(mutexes.hGlobal, GlobalFileMutexName(sPath)) &&
        (bBareNamesGlobal || OpenFileMutex(mutexes.hSession, sPath)))
        return true;
    mutexes.hSession.reset();
    mutexes.hGlobal.reset();
    return false;
}

CFileMutexLock::CFileMutexLock(const CFileMutexes& mutexes, DWORD dwTimeoutMs) noexcept
    : m_handles{}, m_dwCount(0), m_result(EFileLock::kFailed)
{
    if (!mutexes.hGlobal)
        return;
    if (mutexes.hSession)
        m_handles[m_dwCount++] = mutexes.hSession.get();
    m_handles[m_dwCount++] = mutexes.hGlobal.get();
    // All at once: a writer that holds either keeps the reader out, and no
    // reader holds one while it waits for the other.
    const DWORD dwWait = ::WaitForMultipleObjects(m_dwCount, m_handles, TRUE, dwTimeoutMs);
    if (dwWait < WAIT_OBJECT_0 + m_dwCount) // WAIT_OBJECT_0 is 0
        m_result = EFileLock::kHeld;
    else if (dwWait >= WAIT_ABANDONED_0 && dwWait < WAIT_ABANDONED_0 + m_dwCount)
        m_result = EFileLock::kAbandoned;
    else if (dwWait == WAIT_TIMEOUT)
        m_result = EFileLock::kTimedOut;
}

CFileMutexLock::~CFileMutexLock()
{
    if (m_result != EFileLock::kHeld && m_result != EFileLock::kAbandoned)
        return;
    for (DWORD dwIndex = 0; dwIndex < m_dwCount; ++dwIndex)
        ::ReleaseMutex(m_handles[dwIndex]);
}

CFileMutexLock CINIReader::LockFile(DWORD dwTimeoutMs) const noexcept
{
    // A reader that is not bound holds no mutex, and the lock then fails.
    return CFileMutexLock(m_mutexes, dwTimeoutMs);
}

bool CINIReader::Init(const std::wstring& sPath)
{
    LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::Init - path", sPath);

    // A reader bound before keeps no handle of its earlier file.
    m_mutexes.hSession.reset();
    m_mutexes.hGlobal.reset();

    m_bFileFound = ::PathFileExistsW(sPath.c_str()) != FALSE;
    m_bInit = m_bFileFound && OpenFileMutexes(m_mutexes, sPath);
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
