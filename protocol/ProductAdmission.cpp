#include "protocol/ProductAdmission.h"

#include <algorithm>

#include "common/WinResources.h"
#include "config/INIReader.h"
#include "config/Registry.h"
#include "protocol/ContentRules.h"
#include "protocol/ListNames.h"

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

ERequestReason AdmitProduct(const std::wstring& sProduct, CAdmissionTrace& trace)
{
    // Whatever the list says: nothing of it is read.
    if (!content_rules::CanNameProduct(sProduct))
        return ERequestReason::kNotAProduct;
    const CProductListTrace& list = trace.productList.emplace(ReadProductList());
    if (!list.commonFiles)
        return ERequestReason::kNoCommonFiles;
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
    return std::find(listed.begin(), listed.end(), sProduct) != listed.end() ? ERequestReason::kServed
                                                                             : ERequestReason::kNotListed;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the operation's known form takes a copy of the path
bool IsInstalledProduct(std::wstring sRequestPath)
{
    CAdmissionTrace trace;
    return AdmitProduct(content_rules::ProductSegment(sRequestPath), trace) == ERequestReason::kServed;
}
