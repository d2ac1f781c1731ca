#include "protocol/ProductAdmission.h"

#include <algorithm>

#include "common/WinResources.h"
#include "config/INIReader.h"
#include "config/Registry.h"
#include "protocol/ContentRules.h"
#include "protocol/ListNames.h"
#include "protocol/RequestDecision.h"

namespace
{
// How long a request waits for a writer of the list to finish. A writer
// rewrites a list of a few KB in well under a millisecond; the bound covers
// one descheduled on a loaded machine, and is all that a process that never
// lets go of the mutex costs each request.
constexpr DWORD kListWaitMs = 100;

// 0 when the file opens for reading as the profile service opens it,
// otherwise the platform's error.
DWORD ReadError(const std::wstring& sPath) noexcept
{
    const CUniqueFileHandle file(::CreateFileW(sPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? ERROR_SUCCESS : ::GetLastError();
}

// The file system compares names without letter case: so does this.
bool SameName(const std::wstring& sLeft, const std::wstring& sRight) noexcept
{
    return ::CompareStringOrdinal(sLeft.c_str(), static_cast<int>(sLeft.size()), sRight.c_str(),
                                  static_cast<int>(sRight.size()), TRUE) == CSTR_EQUAL;
}

struct CFoundEntry
{
    DWORD dwError = ERROR_SUCCESS;
    // The entry's own (long) name as the file system holds it.
    std::wstring sOwnName;
    bool bFolder = false;
};

// The entry that a path opens. Asked by name, the file system answers an
// 8.3 short name, or a name with trailing dots and blanks, with the entry
// it stands for: its own name tells whether the path used it.
CFoundEntry FindEntry(const std::wstring& sPath)
{
    CFoundEntry entry;
    WIN32_FIND_DATAW data = {};
    // The basic level leaves the short name out, which costs a lookup more.
    const CUniqueFindHandle search(
        ::FindFirstFileExW(sPath.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!search)
    {
        entry.dwError = ::GetLastError();
        return entry;
    }
    entry.sOwnName = data.cFileName;
    entry.bFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return entry;
}

bool IsMissing(DWORD dwError) noexcept
{
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
}

// A folder's path with every link and junction on the way followed, as the
// file system resolves it; empty when it cannot be had.
std::wstring FinalFolderPath(const std::wstring& sPath)
{
    // No access right is asked for: a folder the caller may not read is
    // resolved all the same.
    const CUniqueFileHandle folder(::CreateFileW(sPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder)
        return std::wstring();
    std::wstring sFinal(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD dwLength = ::GetFinalPathNameByHandleW(folder.get(), sFinal.data(), static_cast<DWORD>(sFinal.size()),
                                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (dwLength == 0)
            return std::wstring();
        if (dwLength < sFinal.size())
        {
            sFinal.resize(dwLength);
            return sFinal;
        }
        sFinal.assign(dwLength, L'\0');
    }
}

// True when the shared folder lies in the folder or is the folder itself,
// compared as the file system resolves both; also when either cannot be
// resolved, so that nothing is served that might hold the list.
bool MayHoldSharedFolder(const std::wstring& sFolder, const std::wstring& sSharedFolder)
{
    const std::wstring sFolderFinal = FinalFolderPath(sFolder);
    const std::wstring sSharedFinal = FinalFolderPath(sSharedFolder);
    if (sFolderFinal.empty() || sSharedFinal.empty())
        return true;
    if (sSharedFinal.size() < sFolderFinal.size() ||
        !SameName(sSharedFinal.substr(0, sFolderFinal.size()), sFolderFinal))
        return false;
    return sSharedFinal.size() == sFolderFinal.size() || sSharedFinal[sFolderFinal.size()] == L'\\';
}

// What the file system says of a listed product's folder: refused when the
// segment is another name of the folder it opens, or the folder holds the
// list; an entry that is not there is left to the file's own checks.
ERequestReason CheckProductFolder(const std::wstring& sProgramFiles, const std::wstring& sProduct,
                                  const CProductListTrace& list, CAdmissionTrace& trace)
{
    const std::wstring sFolder = sProgramFiles + L"\\" + sProduct;
    const CFoundEntry entry = FindEntry(sFolder);
    if (IsMissing(entry.dwError))
        return ERequestReason::kServed;
    // Nothing is served by a name whose folder cannot be told.
    if (entry.dwError != ERROR_SUCCESS)
        return ERequestReason::kNotFound;
    trace.folderOwnName = entry.sOwnName;
    if (!SameName(entry.sOwnName, sProduct))
        return ERequestReason::kNotOwnName;
    if (entry.bFolder && list.listFile && MayHoldSharedFolder(sFolder, list.sharedFolder))
        return ERequestReason::kHoldsSharedFolder;
    return ERequestReason::kServed;
}
} // namespace

CProductListTrace LocateProductList()
{
    CProductListTrace list;
    const CRegistry::CCommonName commonName = CRegistry::ReadCommonName();
    list.sCommonName = commonName.sName;
    list.bCommonNameFromRegistry = commonName.bFromRegistry;

    // Without the Common Files folder the list path would be a bare file
    // name, resolved against whatever the current folder is: read nothing.
    std::wstring sFolderPath;
    std::wstring sCommonFiles;
    if (GetCommonFilesPath(sFolderPath, list.sCommonName, &sCommonFiles) != ERROR_SUCCESS)
        return list;
    list.commonFiles = sCommonFiles;

    // One folder directly under Common Files, by its own name: a value that
    // climbs out of it ("..\..\ProgramData\x"), or another name of a
    // folder there (whose list has another mutex), is never read.
    if (!content_rules::CanNameOneFolder(list.sCommonName))
    {
        list.bCommonNameUsable = false;
        return list;
    }
    list.sharedFolder = sFolderPath.substr(0, sFolderPath.size() - 1);
    // The default is a long name of ours; only a stored name can be a short one.
    if (list.bCommonNameFromRegistry)
    {
        const CFoundEntry shared = FindEntry(list.sharedFolder);
        if (shared.dwError == ERROR_SUCCESS && !SameName(shared.sOwnName, list.sCommonName))
        {
            list.sharedFolderOwnName = shared.sOwnName;
            return list;
        }
    }
    list.listFile.emplace().sPath = sFolderPath + kListFileName;
    return list;
}

CProductListTrace ReadProductList()
{
    CProductListTrace list = LocateProductList();
    if (!list.listFile)
        return list;
    CListFileTrace& listFile = *list.listFile;
    CINIReader reader;
    listFile.bExists = reader.Init(listFile.sPath);
    listFile.bFileFound = reader.FileFound();
    if (!listFile.bExists)
        return list;
    // Held for the read alone: a writer waits no longer than that.
    const CFileMutexLock lock = reader.LockFile(kListWaitMs);
    listFile.lock = lock.Result();
    if (listFile.lock != EFileLock::kHeld)
        return list;
    listFile.listed = reader.GetNames(kListSection, kListKey);
    // The profile service answers a file it cannot open as one without the
    // value: only a list without names is asked whether it opens.
    if (listFile.listed.empty())
        listFile.dwReadError = ReadError(listFile.sPath);
    return list;
}

namespace
{
// The list's location as admission refuses it, or kServed.
ERequestReason LocationProblem(const CProductListTrace& list)
{
    if (!list.commonFiles)
        return ERequestReason::kNoCommonFiles;
    if (!list.bCommonNameUsable || list.sharedFolderOwnName)
        return ERequestReason::kBadCommonName;
    return ERequestReason::kServed;
}
} // namespace

ERequestReason AdmitProduct(const std::wstring& sProduct, const std::wstring& sProgramFiles, CAdmissionTrace& trace)
{
    // Whatever the list says: nothing of it is read.
    if (!content_rules::CanNameProduct(sProduct))
        return ERequestReason::kNotAProduct;
    const CProductListTrace& list = trace.productList.emplace(ReadProductList());
    if (const ERequestReason location = LocationProblem(list); location != ERequestReason::kServed)
        return location;
    if (!list.listFile || !list.listFile->bExists)
        return list.listFile && list.listFile->bFileFound ? ERequestReason::kListUnreadable
                                                          : ERequestReason::kListMissing;
    if (list.listFile->lock == EFileLock::kAbandoned)
        return ERequestReason::kListAbandoned;
    if (list.listFile->lock != EFileLock::kHeld)
        return ERequestReason::kListBusy;
    if (list.listFile->dwReadError != ERROR_SUCCESS)
        return ERequestReason::kListUnreadable;
    const std::vector<std::wstring>& listed = list.listFile->listed;
    if (std::find(listed.begin(), listed.end(), sProduct) == listed.end())
        return ERequestReason::kNotListed;
    // The list names folders by text; the file system may open another.
    return CheckProductFolder(sProgramFiles, sProduct, list, trace);
}

ERequestReason ListedNameProblem(const std::wstring& sName, CAdmissionTrace& trace)
{
    if (!content_rules::CanNameProduct(sName))
        return ERequestReason::kNotAProduct;
    if (content_rules::HasParentReference(sName))
        return ERequestReason::kParentReference;
    const std::optional<std::wstring> programFiles = FindProgramFilesFolder();
    if (!programFiles)
        return ERequestReason::kNoProgramFiles;
    const CProductListTrace& list = trace.productList.emplace(LocateProductList());
    if (const ERequestReason location = LocationProblem(list); location != ERequestReason::kServed)
        return location;
    return CheckProductFolder(*programFiles, sName, list, trace);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the operation's known form takes a copy of the path
bool IsInstalledProduct(std::wstring sRequestPath)
{
    const std::optional<std::wstring> programFiles = FindProgramFilesFolder();
    CAdmissionTrace trace;
    return programFiles &&
           AdmitProduct(content_rules::ProductSegment(sRequestPath), *programFiles, trace) == ERequestReason::kServed;
}
