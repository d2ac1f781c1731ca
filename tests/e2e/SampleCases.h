// The cases of the sample product (make-sample.sh) that several clients are
// tested with: files that are served, and requests that are refused.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <ostream>
#include <string>

namespace e2e
{
struct CServedFile
{
    const char* pszName;
    const wchar_t* pszPath; // inside the product folder
    const wchar_t* pszContentType;
};

inline const CServedFile kServedFiles[] = {
    {"Page", L"index.html", L"text/html"},
    {"Script", L"app.js", L"text/javascript"},
    {"Png", L"logo.png", L"image/png"},
    {"Xml", L"data.xml", L"text/xml"},
    {"ZeroBytes", L"empty.html", L"text/html"},
    {"SeveralMiB", L"big.bin", L"text/html"},
    {"InSubfolder", L"img/icon.png", L"image/png"},
};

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
};

inline const CRefusal kRefusals[] = {
    {"UnlistedProduct", L"quillmarsh://QmUnlisted/index.html", INET_E_RESOURCE_NOT_FOUND, L"QmUnlisted\\index.html",
     EOnDisk::Present},
    {"ProductInOtherLetterCase", L"quillmarsh://qmsample/index.html", INET_E_RESOURCE_NOT_FOUND,
     L"qmsample\\index.html", EOnDisk::Present},
    {"TwoDotsInName", L"quillmarsh://QmSample/two..dots.js", INET_E_INVALID_URL, L"QmSample\\two..dots.js",
     EOnDisk::Present},
    {"MissingFile", L"quillmarsh://QmSample/missing.html", INET_E_RESOURCE_NOT_FOUND, L"QmSample\\missing.html",
     EOnDisk::Absent},
    {"Folder", L"quillmarsh://QmSample/img", INET_E_RESOURCE_NOT_FOUND, L"QmSample\\img", EOnDisk::Present},
    {"ProductFolderItself", L"quillmarsh://QmSample/", INET_E_RESOURCE_NOT_FOUND, L"QmSample", EOnDisk::Present},
    {"DeviceName", L"quillmarsh://QmSample/NUL", INET_E_RESOURCE_NOT_FOUND, nullptr, EOnDisk::Device},
    {"DeviceNameWithExtension", L"quillmarsh://QmSample/com1.js", INET_E_RESOURCE_NOT_FOUND, nullptr,
     EOnDisk::Device},
    // The ".." rule looks at the query too.
    {"TwoDotsInQuery", L"quillmarsh://QmSample/app.js?x=../QmUnlisted/index.html", INET_E_INVALID_URL,
     L"QmSample\\app.js", EOnDisk::Present},
};

// The reason ids of qmfetch --explain, served first.
inline constexpr const char* kReasonIds[] = {
    "served",        "parent-reference", "path-too-long", "no-program-files", "no-common-files",
    "list-missing",  "not-listed",       "not-a-product", "device-name",      "not-a-file",
    "not-found",     "out-of-memory",    "read-error",
};

inline std::ostream& operator<<(std::ostream& out, const CServedFile& file)
{
    return out << file.pszName;
}

inline std::ostream& operator<<(std::ostream& out, const CRefusal& refusal)
{
    return out << refusal.pszName;
}
} // namespace e2e
