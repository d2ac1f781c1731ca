#include "protocol/ProductAdmission.h"

#include <algorithm>
#include <string_view>

#include <winternl.h>

#include "common/WinResources.h"
#include "config/INIReader.h"
#include "config/Registry.h"
#include "protocol/ContentRules.h"
#include "protocol/ListNames.h"
#include "protocol/ProgramFiles.h"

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

// The entry that a path opens. Asked by name, the file system answers an
// 8.3 short name, or a name with trailing dots and blanks, with the entry
// it stands for: its own name tells whether the path used it.
DWORD FindOwnName(const std::wstring& sPath, std::wstring& sOwnName)
{
    WIN32_FIND_DATAW data = {};
    // The basic level leaves the short name out, which costs a lookup more.
    const CUniqueFindHandle search(
        ::FindFirstFileExW(sPath.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!search)
        return ::GetLastError();
    sOwnName = data.cFileName;
    return ERROR_SUCCESS;
}

bool IsMissing(DWORD dwError) noexcept
{
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
}

// The path of an open file or folder with every link and junction on the
// way followed and every name long, as the file system resolves it, in the
// form "C:\..." or "\\server\share\..."; empty when it cannot be had.
std::wstring FinalPath(HANDLE hEntry)
{
    std::wstring sFinal(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD dwLength = ::GetFinalPathNameByHandleW(hEntry, sFinal.data(), static_cast<DWORD>(sFinal.size()),
                                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (dwLength == 0)
            return std::wstring();
        if (dwLength < sFinal.size())
        {
            sFinal.resize(dwLength);
            break;
        }
        sFinal.assign(dwLength, L'\0');
    }
    constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kDosPrefix = L"\\\\?\\";
    if (sFinal.compare(0, kUncPrefix.size(), kUncPrefix) == 0)
        return L"\\\\" + sFinal.substr(kUncPrefix.size());
    if (sFinal.compare(0, kDosPrefix.size(), kDosPrefix) == 0)
        return sFinal.substr(kDosPrefix.size());
    return sFinal;
}

// Only a legal 8.3 name can be a folder's short name: only such a name is
// looked up, which costs an open of the folder.
bool CouldBeShortName(const std::wstring& sName)
{
    if (sName.size() > 12)
        return false;
    UNICODE_STRING name = {};
    name.Buffer = const_cast<wchar_t*>(sName.c_str());
    name.Length = static_cast<USHORT>(sName.size() * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    BOOLEAN bSpaces = FALSE;
    return ::RtlIsNameLegalDOS8Dot3(&name, nullptr, &bSpaces) != FALSE;
}

// The own name of the entry that sPath opens, sName being the path's last
// name; 0, or the platform's error.
DWORD FindEntryOwnName(const std::wstring& sPath, const std::wstring& sName, std::wstring& sOwnName)
{
    // No access right is asked for: a folder the caller may not read is
    // resolved all the same.
    const CUniqueFileHandle handle(::CreateFileW(sPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle)
        return ::GetLastError();
    // The final path's last name is the entry's own unless a link or
    // junction led elsewhere: only then is the entry itself looked up, which
    // costs a search of its folder.
    const std::wstring sFinalPath = FinalPath(handle.get());
    const std::wstring sLastName = sFinalPath.substr(sFinalPath.rfind(L'\\') + 1);
    if (!sFinalPath.empty() && SameName(sLastName, sName))
    {
        sOwnName = sLastName;
        return ERROR_SUCCESS;
    }
    return FindOwnName(sPath, sOwnName);
}

// True when sInner is sOuter or lies in it, compared as the file system
// compares names.
bool IsSameOrInside(const std::wstring& sInner, const std::wstring& sOuter)
{
    if (sInner.size() < sOuter.size() || !SameName(sInner.substr(0, sOuter.size()), sOuter))
        return false;
    return sInner.size() == sOuter.size() || sInner[sOuter.size()] == L'\\' || sOuter.back() == L'\\';
}

// A path made full and plain (no "." or doubled separators) as the platform
// does before it opens one, without asking the file system.
std::wstring FullPath(const std::wstring& sPath)
{
    std::wstring sFull(MAX_PATH, L'\0');
    const DWORD dwLength = ::GetFullPathNameW(sPath.c_str(), static_cast<DWORD>(sFull.size()), sFull.data(), nullptr);
    if (dwLength == 0 || dwLength >= sFull.size())
        return sPath;
    sFull.resize(dwLength);
    return sFull;
}

// What the file system says of a listed product's folder: refused when the
// segment is another name of the folder it opens, or the folder is or holds
// the shared folder; an entry that is not there is left to the file's own
// checks.
ERequestReason CheckProductFolder(const std::wstring& sProgramFiles, const std::wstring& sProduct,
                                  const CProductListTrace& list, CAdmissionTrace& trace)
{
    // "P." opens P.
    if (content_rules::EndsInDroppedCharacter(sProduct))
        return ERequestReason::kNotOwnName;
    const std::wstring sFolder = sProgramFiles + L"\\" + sProduct;
    if (CouldBeShortName(sProduct))
    {
        std::wstring sOwnName;
        const DWORD dwError = FindEntryOwnName(sFolder, sProduct, sOwnName);
        // Nothing is served by a name whose folder cannot be told.
        if (dwError != ERROR_SUCCESS && !IsMissing(dwError))
            return ERequestReason::kNotFound;
        if (dwError == ERROR_SUCCESS)
        {
            trace.folderOwnName = sOwnName;
            if (!SameName(sOwnName, sProduct))
                return ERequestReason::kNotOwnName;
        }
    }
    // By now the segment is the folder's own name, so the paths compare as
    // text: links and junctions under Program Files, like those inside a
    // product's folder, are an administrator's to make.
    if (IsSameOrInside(FullPath(list.sharedFolder), FullPath(sFolder)))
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
    if (content_rules::EndsInDroppedCharacter(list.sCommonName))
    {
        list.sharedFolderOwnName = list.sCommonName.substr(0, list.sCommonName.find_last_not_of(L". ") + 1);
        return list;
    }
    if (CouldBeShortName(list.sCommonName))
    {
        std::wstring sOwnName;
        if (FindEntryOwnName(list.sharedFolder, list.sCommonName, sOwnName) == ERROR_SUCCESS &&
            !SameName(sOwnName, list.sCommonName))
        {
            list.sharedFolderOwnName = sOwnName;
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
    listFile.bBound = reader.Init(listFile.sPath);
    listFile.bFileFound = reader.FileFound();
    if (!listFile.bBound)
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
    if (!list.listFile || !list.listFile->bBound)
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

// NOLINTNEXTLINE(performance-unnecessary-value-param): its contract takes the path by value
bool IsInstalledProduct(std::wstring sRequestPath)
{
    const std::optional<std::wstring> programFiles = FindProgramFilesFolder();
    CAdmissionTrace trace;
    return programFiles &&
           AdmitProduct(content_rules::ProductSegment(sRequestPath), *programFiles, trace) == ERequestReason::kServed;
}
