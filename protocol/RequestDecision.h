// The decision on one quillmarsh: request, made by one function for Start
// and for whoever explains a request, in two steps that Start reports
// between: the URL is parsed first (the trimmed URL, the request path, the
// product), then decided on (the content path, the ".." rule, admission, and
// the checks of the file before its bytes are read). Everything but the
// handler's content path is read anew on every call.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "protocol/ProgramFiles.h"
#include "protocol/RequestVerdict.h"

// The URL's parts; absent for a URL longer than any path, which is not
// copied.
std::optional<CRequestUrl> ParseRequestUrl(const wchar_t* szUrl);

enum class EContentRead
{
    kSizeOnly,  // a buffer of the file's size is had and let go; no byte is read
    kWholeFile, // the file's bytes go into the verdict
};

// Decides on a parsed URL as Start does, in Start's order; an absent one is
// refused as too long. sContentPath is the handler's content path, the one
// state kept between its requests: replaced by this request's when the
// Program Files folder is found, otherwise checked as an earlier request left
// it (empty for a new handler) and refused.
CRequestVerdict DecideRequest(const std::optional<CRequestUrl>& url, std::wstring& sContentPath,
                              EContentRead contentRead);
