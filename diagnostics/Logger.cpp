#include "diagnostics/Logger.h"

// Built out, the facility is two switches that stay off; everything below
// that writes a record is compiled only where the sinks are built in.
#if QM_LOG_SINKS
// The delay-load hooks are ours to set (MSVC declares them const otherwise).
#define DELAYIMP_INSECURE_WRITABLE_HOOKS
#include <delayimp.h>
#include <io.h>
#include <share.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <mutex>
#include <type_traits>
#include <vector>

#include <log4cplus/logger.h>

static_assert(std::is_same<log4cplus::tstring, std::wstring>::value, "log4cplus must be its Unicode build");
static_assert(DEBUG_LOG_LEVEL == log4cplus::DEBUG_LOG_LEVEL && ERROR_LOG_LEVEL == log4cplus::ERROR_LOG_LEVEL,
              "levels are log4cplus's own numbers");

namespace
{
const char kLog4cplusDll[] = "log4cplusU.dll";
const wchar_t kLogFileName[] = L"toolbar_log.txt";
const wchar_t kCleanText[] = L"LOG_CLEAN_STRING";
const std::size_t kMaxFileText = 300;
const long long kCleanSize = 4096000;

class CCriticalSectionGuard
{
public:
    explicit CCriticalSectionGuard(CRITICAL_SECTION& csLock) noexcept : m_pLock(&csLock)
    {
        ::EnterCriticalSection(m_pLock);
    }
    ~CCriticalSectionGuard() { ::LeaveCriticalSection(m_pLock); }
    CCriticalSectionGuard(const CCriticalSectionGuard&) = delete;
    CCriticalSectionGuard& operator=(const CCriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION* m_pLock;
};

// Undoes the delay load of log4cplusU.dll. GNU ld records no delay-import
// directory and dlltool emits no unload table, so __FUnloadDelayLoadedDLL2
// finds nothing to undo there. Instead the helper's notify hook hands us the
// import descriptor at the first call, before any thunk is bound; the thunks
// are copied then and put back at unload, so a later call loads the library
// afresh instead of jumping into freed code.
class CDelayImportUndo
{
public:
    void Remember(const ImgDelayDescr* pDescriptor) noexcept
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pDescriptor != nullptr || (pDescriptor->grAttrs & dlattrRva) == 0)
            return;
        HMODULE hSelf = nullptr;
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCWSTR>(pDescriptor), &hSelf))
            return;
        BYTE* pBase = reinterpret_cast<BYTE*>(hSelf);
        const IMAGE_THUNK_DATA* pNames = reinterpret_cast<const IMAGE_THUNK_DATA*>(pBase + pDescriptor->rvaINT);
        const IMAGE_THUNK_DATA* pThunks = reinterpret_cast<const IMAGE_THUNK_DATA*>(pBase + pDescriptor->rvaIAT);
        std::size_t nThunks = 0;
        while (pNames[nThunks].u1.AddressOfData != 0)
            ++nThunks;
        try
        {
            m_vecUnbound.assign(pThunks, pThunks + nThunks);
        }
        catch (...)
        {
            return;
        }
        m_pBase = pBase;
        m_pDescriptor = pDescriptor;
    }

    // Puts the thunks back and frees the library; false when it was not
    // loaded through the delay import or the free fails.
    bool Unload() noexcept
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pDescriptor == nullptr)
            return false;
        HMODULE* pModule = reinterpret_cast<HMODULE*>(m_pBase + m_pDescriptor->rvaHmod);
        const HMODULE hLibrary = *pModule;
        if (hLibrary == nullptr)
            return false;
        IMAGE_THUNK_DATA* pThunks = reinterpret_cast<IMAGE_THUNK_DATA*>(m_pBase + m_pDescriptor->rvaIAT);
        const SIZE_T nBytes = m_vecUnbound.size() * sizeof(IMAGE_THUNK_DATA);
        DWORD dwOldProtect = 0;
        // MSVC may keep the delay IAT read-only between bindings.
        if (!::VirtualProtect(pThunks, nBytes, PAGE_READWRITE, &dwOldProtect))
            return false;
        std::copy(m_vecUnbound.begin(), m_vecUnbound.end(), pThunks);
        ::VirtualProtect(pThunks, nBytes, dwOldProtect, &dwOldProtect);
        *pModule = nullptr;
        return ::FreeLibrary(hLibrary) != FALSE;
    }

private:
    std::mutex m_mutex;
    const ImgDelayDescr* m_pDescriptor = nullptr;
    BYTE* m_pBase = nullptr;
    std::vector<IMAGE_THUNK_DATA> m_vecUnbound;
};

// Made before the facility (its constructor asks for it), so destroyed after it.
CDelayImportUndo& Log4cplusImport() noexcept
{
    static CDelayImportUndo s_import;
    return s_import;
}

FARPROC WINAPI NotifyDelayLoad(unsigned nNotify, PDelayLoadInfo pInfo)
{
    if (nNotify == dliStartProcessing && pInfo != nullptr && pInfo->pidd != nullptr && pInfo->szDll != nullptr &&
        ::lstrcmpiA(pInfo->szDll, kLog4cplusDll) == 0)
        Log4cplusImport().Remember(pInfo->pidd);
    return nullptr;
}

// Serialises the writers of the log file, threads and processes alike: each
// record opens the file on its own, and the runtime's append moves to the end
// and then writes, so two lines written at once could land on one offset and
// one of them be lost. The lock covers one byte far past any data, so it
// blocks no reader, and it goes away with the handle if its owner dies.
class CLogFileWriteLock
{
public:
    explicit CLogFileWriteLock(FILE* pStream) noexcept
        : m_hFile(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(pStream))))
    {
        m_overlapped.Offset = MAXDWORD;
        m_overlapped.OffsetHigh = MAXDWORD;
        m_bLocked = m_hFile != INVALID_HANDLE_VALUE &&
                    ::LockFileEx(m_hFile, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &m_overlapped) != FALSE;
    }
    ~CLogFileWriteLock()
    {
        if (m_bLocked)
            ::UnlockFileEx(m_hFile, 0, 1, 0, &m_overlapped);
    }
    CLogFileWriteLock(const CLogFileWriteLock&) = delete;
    CLogFileWriteLock& operator=(const CLogFileWriteLock&) = delete;

private:
    HANDLE m_hFile;
    OVERLAPPED m_overlapped = {};
    bool m_bLocked = false;
};

// One byte per UTF-16 unit: Latin-1 as is, anything above as "?".
std::string ToSingleBytes(const wchar_t* pText, std::size_t nLength)
{
    std::string sBytes(nLength, '?');
    for (std::size_t i = 0; i < nLength; ++i)
        if (pText[i] < 0x100)
            sBytes[i] = static_cast<char>(pText[i]);
    return sBytes;
}
} // namespace

extern "C" {
PfnDliHook __pfnDliNotifyHook2 = NotifyDelayLoad;
}
#endif

CLogFacility& CLogFacility::Instance()
{
    static CLogFacility s_facility;
    return s_facility;
}

CLogFacility::CLogFacility() noexcept : m_bLog4cplus(false), m_bFileLog(false), m_csLock{}
{
    ::InitializeCriticalSection(&m_csLock);
    m_csLockOwner.reset(&m_csLock);
#if QM_LOG_SINKS
    Log4cplusImport();
#endif
}

CLogFacility::~CLogFacility()
{
    Shutdown();
}

#if QM_LOG_SINKS
void CLogFacility::SendToLog4cplus(int nLevel, const std::wstring& sText, const char* pFile, int nLine)
{
    const log4cplus::Logger root = log4cplus::Logger::getRoot();
    if (root.isEnabledFor(nLevel))
        root.forcedLog(nLevel, sText, pFile, nLine, nullptr);
}

void CLogFacility::WriteLog4cplusFallback() noexcept
{
    try
    {
        WriteFileLogLine(L"LOG_LINE - Log4CPLUS EXCEPTION!!!!");
    }
    catch (...)
    {
    }
}

void CLogFacility::WriteFileLogLine(const std::wstring& sText) noexcept
{
    try
    {
        wchar_t szTime[1024] = {};
        const std::time_t tNow = std::time(nullptr);
        std::tm tmLocal = {};
        if (localtime_s(&tmLocal, &tNow) != 0 || std::wcsftime(szTime, 1024, L"%H:%M:%S", &tmLocal) == 0)
            szTime[0] = L'\0';

        const std::size_t nCut = sText.size() < kMaxFileText ? sText.size() : kMaxFileText;
        const std::string sLine = ToSingleBytes(sText.data(), nCut);
        const std::string sTime = ToSingleBytes(szTime, std::wcslen(szTime));

        const bool bClean = sText == kCleanText && LogFileNeedsClean();
        CUniqueFileStream file = OpenLogFile(bClean ? L"wb" : L"ab");
        if (!file)
            return;
        const CLogFileWriteLock lock(file.get());
        std::fprintf(file.get(), "%s | %s ||\r\n", sTime.c_str(), sLine.c_str());
        std::fflush(file.get());
    }
    catch (...)
    {
        // A line that cannot be built is dropped like one that cannot be written.
    }
}

CUniqueFileStream CLogFacility::OpenLogFile(const wchar_t* pMode) noexcept
{
    wchar_t szPath[MAX_PATH] = {};
    const DWORD nTemp = ::GetEnvironmentVariableW(L"TEMP", szPath, MAX_PATH);
    // Unset, or too long for the buffer (the call then returns the size it needs).
    if (nTemp == 0 || nTemp >= MAX_PATH)
        return CUniqueFileStream();

    std::size_t nLength = nTemp;
    const bool bNeedSlash = szPath[nLength - 1] != L'\\';
    const std::size_t nName = sizeof kLogFileName / sizeof kLogFileName[0] - 1;
    // The whole path with its terminator must fit in MAX_PATH.
    if (nLength + (bNeedSlash ? 1 : 0) + nName >= MAX_PATH)
        return CUniqueFileStream();
    if (bNeedSlash)
        szPath[nLength++] = L'\\';
    std::wcscpy(szPath + nLength, kLogFileName);

    return CUniqueFileStream(::_wfsopen(szPath, pMode, _SH_DENYNO));
}

bool CLogFacility::LogFileNeedsClean() noexcept
{
    CUniqueFileStream file = OpenLogFile(L"rb");
    if (!file)
        return true;
    if (::_fseeki64(file.get(), 0, SEEK_END) != 0)
        return true;
    const long long nSize = ::_ftelli64(file.get());
    return nSize < 0 || nSize >= kCleanSize;
}

#endif

bool CLogFacility::Shutdown() noexcept
{
#if QM_LOG_SINKS
    CCriticalSectionGuard guard(m_csLock);
    if (m_bLog4cplus)
    {
        m_bLog4cplus = false;
        try
        {
            log4cplus::Logger::shutdown();
        }
        catch (...)
        {
        }
        if (!Log4cplusImport().Unload())
        {
            // Straight to this instance, not through Instance(): this may run
            // inside the destruction of the function-local static. The
            // log4cplus switch is already off, so only the file can take it,
            // and the text goes through the standard library's narrow-string
            // inserter, not one inside the library that was just unloaded.
            try
            {
                Record(ERROR_LOG_LEVEL, __FILE__, __LINE__, "fail to unload log4cplusU.dll");
            }
            catch (...)
            {
            }
        }
    }
#endif
    return m_bLog4cplus;
}
