// The verdict on one quillmarsh: request: served or refused, why, the result
// code that Start returns, and every value read on the way. A step's values
// are present only when the decision reached that step, so whoever prints a
// verdict shows where it stopped.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "config/INIReader.h"
#include "protocol/RequestReasons.h"

// The list file of installed products and the names it lists.
struct CListFileTrace
{
    std::wstring sPath;
    // The file exists and its mutex could be opened: the reader is bound to it.
    bool bExists = false;
    // The names of "dependencies", each once, in code-unit order.
    std::vector<std::wstring> listed;
    // When it exists: how the wait for its mutex ended; the names are read
    // only while it is held.
    EFileLock lock = EFileLock::kHeld;
};

// Where the product list is read from, and what it lists.
struct CProductListTrace
{
    std::wstring sCommonName;
    // False: no usable registry value; the default name.
    bool bCommonNameFromRegistry = false;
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

struct CAdmissionTrace
{
    std::wstring sProduct;
    // Absent when the product segment cannot name a product folder.
    std::optional<CProductListTrace> productList;
};

struct CRequestVerdict
{
    std::wstring sUrl;
    std::wstring sTrimmedUrl;
    std::wstring sRequestPath;
    std::optional<CContentLocationTrace> location;
    std::optional<CAdmissionTrace> admission;

    ERequestReason reason = ERequestReason::kNotFound;
    HRESULT hrResult = E_UNEXPECTED;

    // When served.
    const wchar_t* pszContentType = nullptr;
    DWORD dwSize = 0;
};
