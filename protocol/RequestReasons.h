// Why a request is served or refused: one row a reason, with the fixed id
// that scripts and support tools see, the result code Start returns and
// reports for it, a meaning short enough for one line of qmfetch --help,
// and its description in docs/product-authors.md (tests hold that page's
// table against this one). A new refusal rule is the rule, one enum value, one row here and
// its cases.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <cstddef>
#include <iterator>

enum class ERequestReason
{
    kServed,
    kParentReference,
    kPathTooLong,
    kNoProgramFiles,
    kNoCommonFiles,
    kListMissing,
    kNotListed,
    kNotAProduct,
    kDeviceName,
    kNotAFile,
    kNotFound,
    kOutOfMemory,
    kReadError,
    kUrlTooLong,
    kListBusy,
    kListAbandoned,
    kListUnreadable,
    kNotOwnName,
    kHoldsSharedFolder,
    kBadCommonName,
};

struct CRequestReasonRow
{
    ERequestReason reason;
    const wchar_t* pszId;
    HRESULT hrResult;
    const wchar_t* pszMeaning;
    const wchar_t* pszDescription; // Markdown, as docs/product-authors.md's table has it
};

inline constexpr CRequestReasonRow kRequestReasons[] = {
    {ERequestReason::kServed, L"served", S_OK, L"the file is served", L"nothing: the file is served"},
    {ERequestReason::kParentReference, L"parent-reference", INET_E_INVALID_URL,
     L"\"..\" in the request path or the content path",
     L"`..` in the request path (query and fragment included) or the content path"},
    {ERequestReason::kPathTooLong, L"path-too-long", INET_E_INVALID_URL, L"the content path is too long to be opened",
     L"a content path longer than 259 characters"},
    {ERequestReason::kNoProgramFiles, L"no-program-files", INET_E_RESOURCE_NOT_FOUND,
     L"the shell gives no Program Files folder", L"the shell gives no Program Files folder"},
    {ERequestReason::kNoCommonFiles, L"no-common-files", INET_E_RESOURCE_NOT_FOUND,
     L"no usable Common Files folder in the environment",
     L"`COMMONPROGRAMFILES` (`CommonProgramFiles(x86)` in 64 bits) is unset, empty, too long or not absolute"},
    {ERequestReason::kListMissing, L"list-missing", INET_E_RESOURCE_NOT_FOUND,
     L"no InstalledProducts.ini in the shared folder",
     L"no `InstalledProducts.ini` in the shared folder (check the registry value `Common`)"},
    {ERequestReason::kNotListed, L"not-listed", INET_E_RESOURCE_NOT_FOUND,
     L"the product is not listed in \"dependencies\"",
     L"the product segment is not one of the names of `dependencies` (exact match)"},
    {ERequestReason::kNotAProduct, L"not-a-product", INET_E_RESOURCE_NOT_FOUND,
     L"not one folder name under Program Files",
     L"a product segment that names no one folder under Program Files: dots and blanks only (`.` names Program "
     L"Files itself), or one holding `\\`, `/`, `:`, a control character or a wildcard (`*?\"<>|`)"},
    {ERequestReason::kDeviceName, L"device-name", INET_E_RESOURCE_NOT_FOUND,
     L"the last name is a device (NUL, com1.js)", L"the last name is a device (`NUL`, `com1.js`)"},
    {ERequestReason::kNotAFile, L"not-a-file", INET_E_RESOURCE_NOT_FOUND,
     L"not a file on disk (a folder, pipe or device)",
     L"the content path is no file on disk but a folder, a pipe or a device"},
    {ERequestReason::kNotFound, L"not-found", INET_E_RESOURCE_NOT_FOUND, L"no file can be opened at the content path",
     L"no file can be opened at the content path (missing, or no access)"},
    {ERequestReason::kOutOfMemory, L"out-of-memory", E_OUTOFMEMORY, L"the file does not fit in memory",
     L"the file does not fit in memory (4 GiB or more, or more than the process can hold)"},
    {ERequestReason::kReadError, L"read-error", INET_E_RESOURCE_NOT_FOUND, L"the file could not be read",
     L"the file could not be read"},
    {ERequestReason::kUrlTooLong, L"url-too-long", INET_E_INVALID_URL, L"a URL longer than 32,767 characters",
     L"a URL longer than 32,767 characters (no Windows path is longer), refused before it is copied"},
    {ERequestReason::kListBusy, L"list-busy", INET_E_RESOURCE_NOT_FOUND, L"a writer held the list's mutex for 100 ms",
     L"a writer of the list held its mutex for the whole wait (100 ms)"},
    {ERequestReason::kListAbandoned, L"list-abandoned", INET_E_RESOURCE_NOT_FOUND,
     L"a writer ended holding the list's mutex",
     L"a writer of the list ended while holding its mutex: the list may be half written (this request only)"},
    {ERequestReason::kListUnreadable, L"list-unreadable", INET_E_RESOURCE_NOT_FOUND,
     L"the list is there but cannot be read",
     L"`InstalledProducts.ini` is there but cannot be read: held open without sharing, a folder, or its mutex "
     L"cannot be had (the name taken by another kind of object)"},
    {ERequestReason::kNotOwnName, L"not-own-name", INET_E_RESOURCE_NOT_FOUND,
     L"another name of its folder (a short name)",
     L"the product segment is listed but is another name of the folder it opens, not the folder's own name: an "
     L"8.3 short name (`MYPROD~1`), or a name with a trailing dot or blank; list and ask for the folder's own "
     L"name (letter case may differ)"},
    {ERequestReason::kHoldsSharedFolder, L"holds-the-list", INET_E_RESOURCE_NOT_FOUND,
     L"the product folder is or holds the list's folder",
     L"the product's folder is, or contains, the shared folder that holds `InstalledProducts.ini` (such as "
     L"`Common Files`): never served, whatever the list says"},
    {ERequestReason::kBadCommonName, L"bad-common-name", INET_E_RESOURCE_NOT_FOUND,
     L"value Common names no one folder in Common Files",
     L"the registry value `Common` names no one folder directly under Common Files (dots and blanks only, `..`, "
     L"`\\`, `/`, `:`, a control character or a wildcard, or another name of the folder, such as its short "
     L"name): no list is read"},
};

// Row i is the reason of value i, and every reason has its row (a reason
// added after the last one moves the end named here).
constexpr bool RowsFollowTheReasons()
{
    for (std::size_t i = 0; i < std::size(kRequestReasons); ++i)
    {
        if (kRequestReasons[i].reason != static_cast<ERequestReason>(i))
            return false;
    }
    return static_cast<std::size_t>(ERequestReason::kBadCommonName) + 1 == std::size(kRequestReasons);
}
static_assert(RowsFollowTheReasons(), "one row a reason, in the order of ERequestReason");

constexpr const CRequestReasonRow& RowOf(ERequestReason reason)
{
    return kRequestReasons[static_cast<std::size_t>(reason)];
}

// The result code that Start returns, and reports, for a reason.
constexpr HRESULT RequestResult(ERequestReason reason)
{
    return RowOf(reason).hrResult;
}
