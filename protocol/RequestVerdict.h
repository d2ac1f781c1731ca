// One quillmarsh: request: its URL's parts, formed before any check, and the
// verdict on it: served or refused, why, the result code that Start returns,
// and every value read on the way. A step's values are present only when the
// decision reached that step, so whoever prints a verdict shows where it
// stopped.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/WinResources.h"
#include "config/INIReader.h"
#include "protocol/RequestReasons.h"

// The parts of the URL that the reports and every check use.
struct CRequestUrl
{
    std::wstring sUrl;
    // Without its trailing run of "/": what the progress reports carry.
    std::wstring sTrimmedUrl;
    std::wstring sRequestPath;
    // The first element of the path that is opened (query and fragment left out).
    std::wstring sProduct;
};

// The list file of installed products and the names it lists.
struct CListFileTrace
{
    std::wstring sPath;
    // The file exists and its mutexes could be opened: the reader is bound
    // to it, and the names were read under them (see lock).
    bool bBound = false;
    // Something is at the path, bound or not: a file whose mutex cannot be
    // had is not missing.
    bool bFileFound = false;
    // Of a list that gave no names: the platform's error opening it for
    // reading, as the profile service does (held open without sharing, a
    // folder); 0 when it opens, and it lists nothing.
    DWORD dwReadError = 0;
    // The names of "dependencies", each once, in the file's order.
    std::vector<std::wstring> listed;
    // When bound: how the wait for its mutexes ended; the names are read
    // only while they are held. kFailed until a wait was made.
    EFileLock lock = EFileLock::kFailed;
};

// Where the product list is read from, and what it lists.
struct CProductListTrace
{
    std::wstring sCommonName;
    // False: no usable registry value; the default name.
    bool bCommonNameFromRegistry = false;
    // False when the name names no one folder directly under Common Files:
    // nothing is looked for there.
    bool bCommonNameUsable = true;
    // When the shared folder exists under another name than sCommonName
    // (sCommonName is its short name): the name the file system holds.
    std::optional<std::wstring> sharedFolderOwnName;
    // The shared folder, without its closing backslash, when its name is usable.
    std::wstring sharedFolder;
    // Absent when COMMONPROGRAMFILES gives no usable folder.
    std::optional<std::wstring> commonFiles;
    // Absent when there is no Common Files folder to read it from.
    std::optional<CListFileTrace> listFile;
};

// Program Files and the content path under it.
struct CContentLocationTrace
{
    // Absent when the shell does not give the folder.
    std::optional<std::wstring> programFiles;
    // The path the checks ran on: built for this request, or the one an
    // earlier request on the same handler left when the folder was not found
    // (empty on a new handler).
    std::wstring sContentPath;
};

// A file's bytes and their count, as one value. Without the bytes (a
// decision asked for the size alone) the count is the file's size.
struct CFileContent
{
    CUniqueByteArray pBytes;
    DWORD dwSize = 0;
};

struct CAdmissionTrace
{
    // Absent when the product segment cannot name a product folder.
    std::optional<CProductListTrace> productList;
    // Of a listed product whose folder exists: the folder's own name, as the
    // file system holds it.
    std::optional<std::wstring> folderOwnName;
};

struct CRequestVerdict
{
    std::optional<CContentLocationTrace> location;
    std::optional<CAdmissionTrace> admission;

    ERequestReason reason = ERequestReason::kNotFound;
    HRESULT hrResult = E_UNEXPECTED;

    // When served.
    const wchar_t* pszContentType = nullptr;
    CFileContent content;
};
