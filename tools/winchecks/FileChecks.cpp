/*
 * Makes a folder and files in a temporary folder, tries file system calls on them and reports each
 * outcome as text beside the one expected on Windows or under Wine. RunFileChecks leads; the
 * helpers turn a result or an error code into words, and the run object compares the words. A
 * helper's wording is thus part of its check: change it and the expected text must change too. The
 * temporary folder's object has to outlive the helper calls, whose paths lie in it.
 */
#include "tools/winchecks/FileChecks.h"

#include "common/WinResources.h"

namespace winchecks
{
namespace
{
constexpr wchar_t kLongName[] = L"Quillmarsh Check Folder";

std::wstring LastName(const std::wstring& sPath)
{
    // "C:\Temp\QUILLM~1" gives "QUILLM~1"; a path without a backslash comes back whole, and one
    // ending in a backslash gives an empty name.
    const std::size_t nSlash = sPath.find_last_of(L'\\');
    return nSlash == std::wstring::npos ? sPath : sPath.substr(nSlash + 1);
}

std::wstring ShortNameGot(const std::wstring& sFolder)
{
    // Without a buffer the call answers the size needed, terminating null included; with one that
    // fits, the length without it. For a path of 20 characters that is 21, then 20, so only a
    // second answer below cchShort is a length; otherwise the name is left empty.
    const DWORD cchShort = ::GetShortPathNameW(sFolder.c_str(), nullptr, 0);
    if (cchShort == 0)
        return L"failed (error " + std::to_wstring(::GetLastError()) + L")";
    std::wstring sShort(cchShort, L'\0');
    const DWORD cchGot = ::GetShortPathNameW(sFolder.c_str(), sShort.data(), cchShort);
    sShort.resize(cchGot < cchShort ? cchGot : 0);
    const std::wstring sName = LastName(sShort);
    return sName == kLongName ? L"none (the long name)" : sName;
}

// What the name opens, by the name the file system holds for it.
std::wstring OpensGot(const std::wstring& sPath)
{
    // Access 0 asks for neither reading nor writing, and CreateFileW opens a directory only with
    // FILE_FLAG_BACKUP_SEMANTICS.
    const CUniqueFileHandle hFolder(::CreateFileW(sPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!hFolder)
        return L"nothing (error " + std::to_wstring(::GetLastError()) + L")";
    WIN32_FIND_DATAW data = {};
    const CUniqueFindHandle search(::FindFirstFileW(sPath.c_str(), &data));
    return search ? L"the folder " + Quoted(data.cFileName) : L"a folder FindFirstFileW does not find";
}

std::wstring ErrorText(DWORD dwError)
{
    return L"error " + std::to_wstring(dwError);
}

// Another handle's read of a range that one handle has locked.
std::wstring LockedReadGot(const std::wstring& sFile)
{
    // Both handles must share writing: the locker opens with write access, and a reader that did
    // not share it would fail with a sharing violation before the lock was tried.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    const CUniqueFileHandle hLocker(
        ::CreateFileW(sFile.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING, 0, nullptr));
    // The lock belongs to the handle that took it, so a second handle in this same process is
    // enough to meet it.
    const CUniqueFileHandle hReader(::CreateFileW(sFile.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!hLocker || !hReader)
        return L"cannot open the file (" + ErrorText(::GetLastError()) + L")";
    OVERLAPPED range = {};
    if (!::LockFileEx(hLocker.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 16, 0, &range))
        return L"cannot lock (" + ErrorText(::GetLastError()) + L")";
    char bytes[16] = {};
    DWORD cbRead = 0;
    const bool bRead = ::ReadFile(hReader.get(), bytes, sizeof bytes, &cbRead, nullptr) != FALSE;
    // Saved before the unlock, which may overwrite the thread's last error.
    const DWORD dwError = ::GetLastError();
    ::UnlockFileEx(hLocker.get(), 0, 16, 0, &range);
    return bRead ? L"read " + std::to_wstring(cbRead) + L" bytes" : L"refused (" + ErrorText(dwError) + L")";
}

// A new file moved over a read-only one, as qmlist replaces the list.
std::wstring MoveOverReadOnlyGot(const std::wstring& sFolder)
{
    const std::wstring sOld = sFolder + L"\\old.ini";
    const std::wstring sNew = sFolder + L"\\new.ini";
    if (WriteFileBytes(sOld, "old") != ERROR_SUCCESS || WriteFileBytes(sNew, "new") != ERROR_SUCCESS ||
        !::SetFileAttributesW(sOld.c_str(), FILE_ATTRIBUTE_READONLY))
        return L"cannot make the files (" + ErrorText(::GetLastError()) + L")";
    const bool bMoved =
        ::MoveFileExW(sNew.c_str(), sOld.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    const DWORD dwError = ::GetLastError();
    // The folder's removal must not meet a read-only file.
    ::SetFileAttributesW(sOld.c_str(), FILE_ATTRIBUTE_NORMAL);
    return bMoved ? std::wstring(L"moved") : L"refused (" + ErrorText(dwError) + L")";
}
} // namespace

void RunFileChecks(CCheckRun& run)
{
    const CTempFolder temp;
    const std::wstring sFolder = temp.Path() + L"\\" + kLongName;
    if (temp.Path().empty() || !::CreateDirectoryW(sFolder.c_str(), nullptr))
    {
        run.Skip(L"filename.short-name", L"a short name", L"no folder can be made in the temporary folder");
        return;
    }
    // Wine hashes the long name into its short one; Windows numbers the
    // first one of a name in a folder ~1, unless the volume makes none.
    constexpr wchar_t kWindows[] = L"QUILLM~1 (or none on a volume without 8.3 names)";
    constexpr wchar_t kWine[] = L"QUIL~VY1";
    const std::wstring sShort = ShortNameGot(sFolder);
    // Windows has two right answers, the numbered name or none, so the status is worked out here
    // instead of by comparison with one text.
    if (run.UnderWine())
        run.CompareOnPlatform(L"filename.short-name", kWindows, kWine, sShort);
    else
        run.Add({L"filename.short-name", kWindows, sShort,
                 sShort == L"QUILLM~1" || sShort == L"none (the long name)" ? EStatus::kOk : EStatus::kDiffers,
                 std::wstring()});

    const std::wstring sOwn = L"the folder " + Quoted(kLongName);
    run.Compare(L"filename.trailing-dot-blank", sOwn, OpensGot(sFolder + L". "));

    const std::wstring sFile = temp.Path() + L"\\locked.bin";
    // Sixteen bytes, the length LockedReadGot both locks and reads, so a read the lock does not
    // stop answers "read 16 bytes".
    if (WriteFileBytes(sFile, std::string(16, 'x')) != ERROR_SUCCESS)
        run.Skip(L"file.locked-range-read", L"refused", L"no file can be made in the temporary folder");
    else
        run.CompareOnPlatform(L"file.locked-range-read", L"refused (" + ErrorText(ERROR_LOCK_VIOLATION) + L")",
                              L"read 16 bytes", LockedReadGot(sFile));
    run.CompareOnPlatform(L"file.move-over-read-only", L"refused (" + ErrorText(ERROR_ACCESS_DENIED) + L")", L"moved",
                          MoveOverReadOnlyGot(temp.Path()));
}
} // namespace winchecks
