// CINIReader: reads values of one INI file through the platform's profile
// service and splits a comma list into an item set. While bound to an
// existing file it holds a named mutex derived from the file's path open, so
// that the name exists for as long as some reader uses the file; a writer
// owns that mutex while it writes, and a reader takes it for the length of
// one read (CFileMutexLock), so that it never reads a file caught mid-write.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "common/WinResources.h"
#include "config/ConfigRules.h"

// How the wait for an INI file's mutex ended.
enum class EFileLock
{
    kHeld,      // owned by the waiter until the lock ends
    kTimedOut,  // a writer held it for the whole wait
    kAbandoned, // a writer ended while holding it: the file may be half written
    kFailed,    // the wait itself failed
};

// The two mutexes of an INI file: the one of the caller's session (the
// bare name, which the first writers used) and the same name in the global
// namespace, which every session shares: an installer in session 0, a
// browser in a user's session and another user's see the one global mutex.
// In session 0 the bare name is the global one: hSession stays empty there,
// since a wait for all of two handles to one object fails on Windows.
struct CFileMutexes
{
    CUniqueHandle hSession;
    CUniqueHandle hGlobal;
};

// Owns both of an INI file's mutexes for one read or write: waits for both
// at once at most the time given, and lets them go when it ends. An
// abandoned mutex is owned too and let go as well, so that only this one
// read is refused for it.
class CFileMutexLock
{
public:
    CFileMutexLock(const CFileMutexes& mutexes, DWORD dwTimeoutMs) noexcept;
    ~CFileMutexLock();
    CFileMutexLock(const CFileMutexLock&) = delete;
    CFileMutexLock& operator=(const CFileMutexLock&) = delete;

    EFileLock Result() const noexcept { return m_result; }

private:
    HANDLE m_handles[2]; // not owned; the session's first when there is one
    DWORD m_dwCount;     // 0 when the global mutex was not had
    EFileLock m_result;
};

class CINIReader
{
public:
    CINIReader() = default;

    CINIReader(const CINIReader&) = delete;
    CINIReader& operator=(const CINIReader&) = delete;

    // Binds the reader to sPath and answers whether the file exists and its
    // mutex was opened or created. The path is stored in every case. A
    // second call first lets go of what the first one obtained.
    bool Init(const std::wstring& sPath);

    // The value of sParamName in sSection (names matched in any letter
    // case), whole up to 65,535 characters and cut there; empty when the
    // file, the section or the key is absent. Only the reader's tests call
    // it, by this name, which the reader's contract gives it; GetNames reads
    // the value the same way.
    std::wstring GetText(const std::wstring& sSection, const std::wstring& sParamName);

    // The comma-separated names of the value in its order, each once, with
    // letter case significant; empty when Init did not succeed. Of a value
    // that reaches 65,535 characters the last piece, which may be cut, is
    // left out. What product admission reads.
    std::vector<std::wstring> GetNames(const std::wstring& sSection, const std::wstring& sParamName);

    // The same names as an item set, ordered by code unit with every flag
    // false. Only the reader's tests call it, by the name its contract
    // gives it; admission reads GetNames.
    std::map<std::wstring, bool> GetList(const std::wstring& sSection, const std::wstring& sParamName);

    // Whether the last Init found something at its path (a file or a
    // folder), whatever became of the mutex.
    bool FileFound() const noexcept { return m_bFileFound; }

    // Waits at most dwTimeoutMs for the file's mutexes, which Init opened,
    // and holds them for the lock's life; kFailed when Init did not succeed.
    CFileMutexLock LockFile(DWORD dwTimeoutMs) const noexcept;

private:
    // GetText, also telling whether the value filled the largest buffer.
    std::wstring ReadValue(const std::wstring& sSection, const std::wstring& sParamName, bool& bCut);

    std::wstring m_sPath;
    CFileMutexes m_mutexes;
    bool m_bInit = false;
    bool m_bFileFound = false;
};

// The name of the mutex of the INI file at sPath: the path, kMutexSuffix,
// then SanitizeObjectName over both.
std::wstring FileMutexName(const std::wstring& sPath);

// The same name in the global namespace: "Global\\" and FileMutexName.
std::wstring GlobalFileMutexName(const std::wstring& sPath);

// Opens the mutex named after sPath in the caller's session, or creates it
// unowned, into hMutex (which lets go of what it held). An empty path
// answers false and leaves hMutex alone. A mutex this makes lets every
// reader wait on it and let it go, whoever made it (an elevated writer, a
// low-integrity reader).
bool OpenFileMutex(CUniqueHandle& hMutex, const std::wstring& sPath);

// Both of the file's mutexes, each opened or created so (the global one
// alone when bare names are global, as in session 0); false, with what
// mutexes held let go, when one cannot be had. bBareNamesGlobal is this
// process's answer; a test passes true for session 0, which Wine has not.
bool BareNamesAreGlobal() noexcept;
bool OpenFileMutexes(CFileMutexes& mutexes, const std::wstring& sPath,
                     bool bBareNamesGlobal = BareNamesAreGlobal());

// Replaces every code unit outside A-Z, a-z and 0-9 by "_", in place: the
// step of FileMutexName, under the name the reader's contract gives it
// (config_rules holds the one definition, for the native tests too).
using config_rules::SanitizeObjectName;
