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

// The request path before its first "?" or "#", or the whole of it. No
// Windows file name holds a "?", so a query ("app.js?v=3") names no other
// file; a fragment ("page.html#top") is the client's, as it is to the
// platform's file: handler, which urlmon hands it to as well. A "#" inside a
// query is part of the query: "a.js?v=3#x" is "a.js".
std::wstring_view WithoutQuery(std::wstring_view sRequestPath);

// The request path without its query and fragment, up to its first "/", or
// the whole of it: always the first element of the path that is opened.
std::wstring ProductSegment(const std::wstring& sRequestPath);

// False for a product segment that cannot name one folder directly under
// Program Files, whatever the list of products says: one of dots and blanks
// only ("." above all; Windows drops trailing dots and blanks from a path
// element, so it names Program Files itself), and one that holds a
// backslash or "/" (Windows takes both as separators: a listed ".\" would
// serve all of Program Files), a ":" (a drive or a stream), a control
// character or a wildcard (*?"<>|).
bool CanNameProduct(const std::wstring& sProduct);

// True for a name that a product segment may be, by the text alone: one
// that can name a product folder and holds no "..", which the handler
// refuses anywhere in a request. The registry value that names the shared
// folder follows the same rule, and a writer of the list refuses the rest.
bool CanNameOneFolder(const std::wstring& sName);

// True for a name that ends in a dot or a blank: Windows drops them from a
// path's names, so such a name opens the folder named without them.
bool EndsInDroppedCharacter(const std::wstring& sName);

// The longest URL Start looks at, in UTF-16 code units: no Windows path is
// longer, so a longer URL can name no file, and it is refused before any
// copy of it is made.
constexpr std::size_t kMaxUrlLength = 32767;

// True when the terminated URL is longer than kMaxUrlLength; reads at most
// one code unit past the bound.
bool IsUrlTooLong(const wchar_t* pszUrl);

// The Program Files folder, "//", then the request path without its query
// and fragment, otherwise unchanged.
std::wstring ContentPath(const std::wstring& sProgramFiles, const std::wstring& sRequestPath);

// True when the text holds ".." anywhere. Start asks it of the content path
// and of the whole request path, query and fragment included.
bool HasParentReference(const std::wstring& sContentPath);

// The longest content path that is handed to the file system, in UTF-16 code
// units: MAX_PATH less its NUL. Start runs on the caller's thread, and Wine's
// normalisation of a path grows with the square of its length: measured on
// "./ " runs, 259 units cost 0.5 ms, 4,000 cost 7 ms, 32,767 (the limit of
// every file API, long paths enabled) 360 ms. A process without long paths
// cannot open a longer path anyway, so the bound holds whatever the process
// has enabled, and a product's own files lie far inside it.
constexpr std::size_t kMaxContentPathLength = 259;

// True when the content path is longer than kMaxContentPathLength.
bool IsTooLong(const std::wstring& sContentPath);

// The text after the last "." of the request path without its query and
// fragment, or empty.
std::wstring Extension(std::wstring_view sRequestPath);

// The content type for an extension, compared exactly; "text/html" by default.
const wchar_t* MimeType(const std::wstring& sExtension);

// True when the last element of a path is a name that Windows maps to a
// device in any folder (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$),
// whatever its extension, letter case or trailing blanks.
bool NamesDevice(const std::wstring& sPath);

// The content path in the form Windows itself gives a file's path: every
// "/" turned into a backslash and each run of separators after the first two units
// made one (the first two are kept, so a UNC folder stays one). Reported as
// the file of a bind that asks for one.
std::wstring WindowsFilePath(const std::wstring& sContentPath);
} // namespace content_rules
