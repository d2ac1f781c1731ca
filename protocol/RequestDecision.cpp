#include "protocol/RequestDecision.h"

#include <shlobj.h>

#include <cstdio>
#include <io.h>
#include <new>
#include <share.h>

#include "protocol/ContentRules.h"
#include "protocol/ProductAdmission.h"

namespace
{
// True when an open stream is a regular file on disk (not a folder, device,
// pipe or console).
bool IsRegularFile(FILE* pStream) noexcept
{
    const HANDLE hFile = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(pStream)));
    if (hFile == INVALID_HANDLE_VALUE || ::GetFileType(hFile) != FILE_TYPE_DISK)
        return false;
    // The standard information is enough and cheap; the full information
    // also asks the volume for its serial number.
    FILE_STANDARD_INFO information = {};
    return ::GetFileInformationByHandleEx(hFile, FileStandardInfo, &information, sizeof information) &&
           !information.Directory;
}

// The content path under Program Files, which becomes the handler's;
// without the folder, the one the handler kept.
CContentLocationTrace& LocateContent(CRequestVerdict& verdict, const CRequestUrl& url, std::wstring& sContentPath)
{
    CContentLocationTrace& location = verdict.location.emplace();
    location.programFiles = FindProgramFilesFolder();
    if (location.programFiles)
        sContentPath = content_rules::ContentPath(*location.programFiles, url.sRequestPath);
    location.sContentPath = sContentPath;
    return location;
}

// After a failed open only: a folder fails to open as a file does that is
// missing or locked away, and is worth telling apart.
bool IsFolder(const std::wstring& sPath) noexcept
{
    const DWORD dwAttributes = ::GetFileAttributesW(sPath.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The checks of the file at the content path and, for kWholeFile, the read
// of all its bytes.
ERequestReason LoadContent(const std::wstring& sContentPath, EContentRead contentRead, CFileContent& content)
{
    // Device names would open a device, and opening one may block.
    if (content_rules::NamesDevice(sContentPath))
        return ERequestReason::kDeviceName;
    CUniqueFileStream stream(::_wfsopen(sContentPath.c_str(), L"rb", _SH_DENYNO));
    if (!stream)
        return IsFolder(sContentPath) ? ERequestReason::kNotAFile : ERequestReason::kNotFound;
    if (!IsRegularFile(stream.get()))
        return ERequestReason::kNotAFile;

    if (::_fseeki64(stream.get(), 0, SEEK_END) != 0)
        return ERequestReason::kReadError;
    const long long llSize = ::_ftelli64(stream.get());
    if (llSize < 0)
        return ERequestReason::kReadError;
    // A file of 4 GiB or more cannot be held in one buffer either.
    if (llSize > static_cast<long long>(MAXDWORD))
        return ERequestReason::kOutOfMemory;
    if (::_fseeki64(stream.get(), 0, SEEK_SET) != 0)
        return ERequestReason::kReadError;
    const DWORD dwSize = static_cast<DWORD>(llSize);

    // A distinct array even for an empty file. Also when nothing is read, so
    // that a file this process cannot hold is told as such.
    CUniqueByteArray buffer(new (std::nothrow) unsigned char[dwSize == 0 ? 1 : dwSize]);
    if (!buffer)
        return ERequestReason::kOutOfMemory;
    if (contentRead == EContentRead::kSizeOnly)
    {
        content.dwSize = dwSize;
        return ERequestReason::kServed;
    }
    const std::size_t cbRead = std::fread(buffer.get(), 1, dwSize, stream.get());
    if (std::ferror(stream.get()))
        return ERequestReason::kReadError;

    // A file that shrank since its size was taken: serve what was read.
    content.pBytes = std::move(buffer);
    content.dwSize = static_cast<DWORD>(cbRead);
    return ERequestReason::kServed;
}

// The steps of DecideRequest, each recording what it read.
ERequestReason Decide(CRequestVerdict& verdict, const CRequestUrl& url, std::wstring& sContentPath,
                      EContentRead contentRead)
{
    const CContentLocationTrace& location = LocateContent(verdict, url, sContentPath);
    // The content path leaves the query and the fragment out; the ".." rule still looks at them.
    if (content_rules::HasParentReference(location.sContentPath) ||
        content_rules::HasParentReference(url.sRequestPath))
        return ERequestReason::kParentReference;
    // A path left from an earlier request names another file than this one.
    if (!location.programFiles)
        return ERequestReason::kNoProgramFiles;
    // Like "..", decided on the URL's text alone before the file system sees
    // it: no file is looked for, so the URL is what is wrong.
    if (content_rules::IsTooLong(location.sContentPath))
        return ERequestReason::kPathTooLong;

    const ERequestReason admission = AdmitProduct(url.sProduct, *location.programFiles, verdict.admission.emplace());
    if (admission != ERequestReason::kServed)
        return admission;

    CFileContent content;
    const ERequestReason fileReason = LoadContent(location.sContentPath, contentRead, content);
    if (fileReason != ERequestReason::kServed)
        return fileReason;
    verdict.content = std::move(content);
    verdict.pszContentType = content_rules::MimeType(content_rules::Extension(url.sRequestPath));
    return ERequestReason::kServed;
}
} // namespace

std::optional<CRequestUrl> ParseRequestUrl(const wchar_t* szUrl)
{
    // Before any copy: a URL this long would cost its copies and scans.
    if (content_rules::IsUrlTooLong(szUrl))
        return std::nullopt;
    CRequestUrl url;
    url.sUrl = szUrl;
    url.sTrimmedUrl = content_rules::TrimmedUrl(url.sUrl);
    url.sRequestPath = content_rules::RequestPath(url.sTrimmedUrl);
    url.sProduct = content_rules::ProductSegment(url.sRequestPath);
    return url;
}

CRequestVerdict DecideRequest(const std::optional<CRequestUrl>& url, std::wstring& sContentPath,
                              EContentRead contentRead)
{
    CRequestVerdict verdict;
    verdict.reason = url ? Decide(verdict, *url, sContentPath, contentRead) : ERequestReason::kUrlTooLong;
    verdict.hrResult = RequestResult(verdict.reason);
    return verdict;
}
