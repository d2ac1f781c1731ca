// The cases of the sample product (make-sample.sh) that several clients are
// tested with: files that are served, and requests that are refused.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <cstddef>
#include <iterator>
#include <ostream>
#include <string>

#include "tests/e2e/ChildProcess.h"

namespace e2e
{
struct CServedFile
{
    const char* pszName;
    const wchar_t* pszPath; // the URL after the product's "/"
    const wchar_t* pszContentType;
    // The file inside the product folder, when the URL has more than its path.
    const wchar_t* pszDiskPath = nullptr;
};

inline const CServedFile kServedFiles[] = {
    {"Page", L"index.html", L"text/html"},
    {"Script", L"app.js", L"text/javascript"},
    {"Png", L"logo.png", L"image/png"},
    {"Xml", L"data.xml", L"text/xml"},
    {"ZeroBytes", L"empty.html", L"text/html"},
    {"SeveralMiB", L"big.bin", L"text/html"},
    {"InSubfolder", L"img/icon.png", L"image/png"},
    {"OneMiBInSubfolder", L"img/one-mib.bin", L"text/html"},
    // The fragment is the client's: neither the file nor its type.
    {"Fragment", L"index.html#top", L"text/html", L"index.html"},
    {"QueryWithFragment", L"app.js?v=3#x.png", L"text/javascript", L"app.js"},
};

inline const wchar_t* DiskPathOf(const CServedFile& file)
{
    return file.pszDiskPath != nullptr ? file.pszDiskPath : file.pszPath;
}

enum class EOnDisk
{
    Present, // the refusal is not for want of a file
    Absent,
    Device,
};

struct CRefusal
{
    const char* pszName;
    const wchar_t* pszUrl;
    HRESULT hrExpected;
    // What stands at the URL's place under Program Files.
    const wchar_t* pszDiskPath;
    EOnDisk onDisk;
    // The reason that qmfetch --explain gives.
    const char* pszReason;
    // The Common Files folder in the client's environment: null for the
    // prefix's own, empty for none.
    const wchar_t* pszCommonFiles = nullptr;
};

// A URL whose name has 300 letters: longer than any content path handed to
// the file system. A constant, so that the table below is one too: a table
// built while the program starts would depend on the order in which its
// inline variables are made, and clang makes them in another order than gcc
// (the test programs then read a table still all zeros).
struct CTooLongUrl
{
    static constexpr wchar_t kPrefix[] = L"quillmarsh://QmSample/";
    static constexpr wchar_t kSuffix[] = L".html";
    static constexpr std::size_t kNameLength = 300;
    wchar_t szUrl[std::size(kPrefix) - 1 + kNameLength + std::size(kSuffix)] = {};

    constexpr CTooLongUrl()
    {
        std::size_t n = 0;
        for (std::size_t i = 0; kPrefix[i] != L'\0'; ++i)
            szUrl[n++] = kPrefix[i];
        for (std::size_t i = 0; i < kNameLength; ++i)
            szUrl[n++] = L'a';
        for (std::size_t i = 0; kSuffix[i] != L'\0'; ++i)
            szUrl[n++] = kSuffix[i];
    }
};
inline constexpr CTooLongUrl kTooLongUrl{};

inline constexpr CRefusal kRefusals[] = {
    {"UnlistedProduct", L"quillmarsh://QmUnlisted/index.html", INET_E_RESOURCE_NOT_FOUND, L"QmUnlisted\\index.html",
     EOnDisk::Present, "not-listed"},
    {"ProductInOtherLetterCase", L"quillmarsh://qmsample/index.html", INET_E_RESOURCE_NOT_FOUND,
     L"qmsample\\index.html", EOnDisk::Present, "not-listed"},
    {"TwoDotsInName", L"quillmarsh://QmSample/two..dots.js", INET_E_INVALID_URL, L"QmSample\\two..dots.js",
     EOnDisk::Present, "parent-reference"},
    {"MissingFile", L"quillmarsh://QmSample/missing.html", INET_E_RESOURCE_NOT_FOUND, L"QmSample\\missing.html",
     EOnDisk::Absent, "not-found"},
    {"Folder", L"quillmarsh://QmSample/img", INET_E_RESOURCE_NOT_FOUND, L"QmSample\\img", EOnDisk::Present,
     "not-a-file"},
    {"ProductFolderItself", L"quillmarsh://QmSample/", INET_E_RESOURCE_NOT_FOUND, L"QmSample", EOnDisk::Present,
     "not-a-file"},
    {"DeviceName", L"quillmarsh://QmSample/NUL", INET_E_RESOURCE_NOT_FOUND, nullptr, EOnDisk::Device, "device-name"},
    {"DeviceNameWithExtension", L"quillmarsh://QmSample/com1.js", INET_E_RESOURCE_NOT_FOUND, nullptr,
     EOnDisk::Device, "device-name"},
    // The ".." rule looks at the query and the fragment too.
    {"TwoDotsInQuery", L"quillmarsh://QmSample/app.js?x=../QmUnlisted/index.html", INET_E_INVALID_URL,
     L"QmSample\\app.js", EOnDisk::Present, "parent-reference"},
    {"TwoDotsInFragment", L"quillmarsh://QmSample/index.html#/../../QmUnlisted/index.html", INET_E_INVALID_URL,
     L"QmSample\\index.html", EOnDisk::Present, "parent-reference"},
    // Longer than any content path that is handed to the file system.
    {"PathTooLong", kTooLongUrl.szUrl, INET_E_INVALID_URL, kTooLongUrl.szUrl + 13, EOnDisk::Absent,
     "path-too-long"},
    // "." names Program Files itself, whatever the list says.
    {"DotProduct", L"quillmarsh://./QmSample/index.html", INET_E_RESOURCE_NOT_FOUND, L".\\QmSample\\index.html",
     EOnDisk::Present, "not-a-product"},
    // A listed ".\\" is Program Files itself and a separator to Windows: it
    // would serve every folder under it.
    {"BackslashProduct", L"quillmarsh://.\\/QmUnlisted/index.html", INET_E_RESOURCE_NOT_FOUND,
     L"QmUnlisted\\index.html", EOnDisk::Present, "not-a-product", L"C:\\QmHostileList"},
    // The page is there and listed, but the client's process has no Common
    // Files folder, or one without the shared folder in it.
    {"NoCommonFilesFolder", L"quillmarsh://QmSample/index.html", INET_E_RESOURCE_NOT_FOUND, L"QmSample\\index.html",
     EOnDisk::Present, "no-common-files", L""},
    {"ListInAnotherFolder", L"quillmarsh://QmSample/index.html", INET_E_RESOURCE_NOT_FOUND, L"QmSample\\index.html",
     EOnDisk::Present, "list-missing", L"C:\\windows"},
};

// The client's environment for a refusal. A 32-bit process on 64-bit
// Windows takes its COMMONPROGRAMFILES from CommonProgramFiles(x86).
inline CEnvironmentChanges EnvironmentOf(const CRefusal& refusal)
{
    if (refusal.pszCommonFiles == nullptr)
        return {};
    std::optional<std::wstring> value;
    if (*refusal.pszCommonFiles != L'\0')
        value = refusal.pszCommonFiles;
    return {{L"COMMONPROGRAMFILES", value}, {L"CommonProgramFiles(x86)", value}};
}

inline std::ostream& operator<<(std::ostream& out, const CServedFile& file)
{
    return out << file.pszName;
}

inline std::ostream& operator<<(std::ostream& out, const CRefusal& refusal)
{
    return out << refusal.pszName;
}
} // namespace e2e
