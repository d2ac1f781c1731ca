// The string rules that turn a quillmarsh: URL into a file path and a content
// type. Pure code-unit work on std::wstring, with no platform header, so that
// the same rules build and are tested natively too.
#pragma once

#include <string>
#include <string_view>

namespace content_rules
{
// Length of "quillmarsh://", skipped without being compared.
constexpr std::size_t kSchemePrefixLength = 13;

// The URL with its whole trailing run of "/" removed.
std::wstring TrimmedUrl(const std::wstring& sUrl);

// The trimmed URL from its 14th character on; empty when it is shorter.
std::wstring RequestPath(const std::wstring& sTrimmedUrl);

// The request path up to its first "/", or the whole of it.
std::wstring ProductSegment(const std::wstring& sRequestPath);

// The Program Files folder, "//", then the request path, all unchanged.
std::wstring ContentPath(const std::wstring& sProgramFiles, const std::wstring& sRequestPath);

// True when the content path holds ".." anywhere.
bool HasParentReference(const std::wstring& sContentPath);

// The text after the last "." of the request path, or empty.
std::wstring Extension(std::wstring_view sRequestPath);

// The content type for an extension, compared exactly; "text/html" by default.
const wchar_t* MimeType(const std::wstring& sExtension);

// True when the last element of a path is a name that Windows maps to a
// device in any folder (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$),
// whatever its extension, letter case or trailing blanks.
bool NamesDevice(const std::wstring& sPath);
} // namespace content_rules
