// Any URL through the handler's string rules, in the order Start applies them.
// The input is read as UTF-16LE code-unit pairs (a trailing odd byte is
// dropped), so every 16-bit code unit, lone surrogates included, can occur.
// The URL's string is allocated at its length: ASan sees a read past the end
// of its buffer, the library's assertions an index past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "protocol/ContentRules.h"

using namespace content_rules;

namespace
{
void Require(bool bHolds, const char* pszWhat)
{
    if (!bHolds)
    {
        std::fprintf(stderr, "property violated: %s\n", pszWhat);
        std::abort();
    }
}

bool Contains(const std::wstring& sText, const wchar_t* pszPart)
{
    return sText.find(pszPart) != std::wstring::npos;
}

bool IsPrefixOf(const std::wstring& sPrefix, const std::wstring& sText)
{
    return sPrefix.size() <= sText.size() && sText.compare(0, sPrefix.size(), sPrefix) == 0;
}

bool IsSuffixOf(const std::wstring& sSuffix, const std::wstring& sText)
{
    return sSuffix.size() <= sText.size() &&
           sText.compare(sText.size() - sSuffix.size(), sSuffix.size(), sSuffix) == 0;
}

std::wstring AsciiUpper(std::wstring sText)
{
    for (wchar_t& ch : sText)
    {
        if (ch >= L'a' && ch <= L'z')
            ch = static_cast<wchar_t>(ch - L'a' + L'A');
    }
    return sText;
}

// Program Files folders as the shell could give them, with and without dots
// and a trailing separator next to the "//" junction.
const wchar_t* const kProgramFiles[] = {
    L"C:\\Program Files (x86)", L"C:\\Program Files\\", L"C:\\Odd..Folder", L"C:\\PF.", L"", L".",
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    std::wstring sUrl(nSize / 2, L'\0');
    for (size_t i = 0; i < sUrl.size(); ++i)
        sUrl[i] = static_cast<wchar_t>(pData[2 * i] | (pData[2 * i + 1] << 8));

    const std::wstring sTrimmed = TrimmedUrl(sUrl);
    Require(IsPrefixOf(sTrimmed, sUrl), "trimmed URL is a prefix of the URL");
    Require(sTrimmed.empty() || sTrimmed.back() != L'/', "trimmed URL ends in no slash");
    Require(sUrl.find_first_not_of(L'/', sTrimmed.size()) == std::wstring::npos, "only slashes were cut");

    const std::wstring sRequest = RequestPath(sTrimmed);
    const size_t nExpected = sTrimmed.size() > kSchemePrefixLength ? sTrimmed.size() - kSchemePrefixLength : 0;
    Require(sRequest.size() == nExpected, "request path skips exactly the prefix length");
    Require(IsSuffixOf(sRequest, sTrimmed), "request path is the tail of the trimmed URL");

    // The query and fragment cut: everything from the first "?" or "#" on,
    // and only that, leaves the path of the file.
    const std::wstring sFile(WithoutQuery(sRequest));
    Require(IsPrefixOf(sFile, sRequest), "the path without its query starts the request path");
    Require(sFile.find_first_of(L"?#") == std::wstring::npos, "the path without its query holds no '?' or '#'");
    Require(sFile.size() == sRequest.size() || sRequest[sFile.size()] == L'?' || sRequest[sFile.size()] == L'#',
            "the query or fragment starts at the first '?' or '#'");
    Require(WithoutQuery(sFile + L"#" + sRequest) == sFile && WithoutQuery(sFile + L"?" + sRequest) == sFile,
            "whatever follows a '#' or '?' is cut");

    const std::wstring sProduct = ProductSegment(sRequest);
    Require(sProduct.find(L'/') == std::wstring::npos, "product segment holds no slash");
    Require(IsPrefixOf(sProduct, sFile), "product segment starts the path without its query");
    Require(sProduct.size() == sFile.size() || sFile[sProduct.size()] == L'/',
            "product segment ends at the first slash before the query");

    // The "." segment: a product made of dots and blanks alone is never one,
    // and a segment with anything else can be.
    const bool bOnlyDotsAndBlanks = sProduct.find_first_not_of(L". ") == std::wstring::npos;
    if (bOnlyDotsAndBlanks)
        Require(!CanNameProduct(sProduct), "only dots and blanks never name a product");
    // Nor does a segment that Windows could read as more than one folder
    // name, a drive, a stream or a pattern; any other one can.
    bool bOneFolderName = true;
    for (const wchar_t ch : sProduct)
    {
        if (ch < 0x20 || ch == L'\\' || ch == L'/' || ch == L':' || ch == L'*' || ch == L'?' || ch == L'"' ||
            ch == L'<' || ch == L'>' || ch == L'|')
            bOneFolderName = false;
    }
    if (!bOneFolderName)
        Require(!CanNameProduct(sProduct), "a separator, colon, control character or wildcard never names a product");
    Require(CanNameProduct(sProduct) == (bOneFolderName && !bOnlyDotsAndBlanks), "any other segment can name one");
    // A segment that can name a product stays one folder whatever separator
    // Windows reads: the content path under Program Files has it whole.
    if (CanNameProduct(sProduct))
        Require(sProduct.find_first_of(L"\\/") == std::wstring::npos, "an admitted segment holds no separator");

    // The URL length bound reads no further than one past it.
    Require(!IsUrlTooLong(sUrl.c_str()) || sUrl.size() > kMaxUrlLength, "a URL within the bound is not too long");

    for (const wchar_t* pszProgramFiles : kProgramFiles)
    {
        const std::wstring sProgramFiles = pszProgramFiles;
        const std::wstring sContent = ContentPath(sProgramFiles, sRequest);
        Require(sContent == sProgramFiles + L"//" + sFile,
                "content path is folder, two slashes, request path without its query");
        // The "//" junction can neither make nor hide a "..": the path is
        // refused exactly when either part holds one. Start asks the rule of
        // the content path and of the whole request path, query and fragment included.
        const bool bParent = Contains(sFile, L"..") || Contains(sProgramFiles, L"..");
        Require(HasParentReference(sContent) == bParent, "'..' refused exactly when present");
        if (Contains(sRequest, L".."))
            Require(HasParentReference(sContent) || HasParentReference(sRequest), "a request path with '..' is refused");

        // The length bound: exactly the paths longer than the bound are
        // refused, whatever the query's length.
        Require(IsTooLong(sContent) == (sContent.size() > kMaxContentPathLength), "too long exactly past the bound");
        Require(IsTooLong(sContent) == IsTooLong(ContentPath(sProgramFiles, sFile + L"?" + sRequest)),
                "a query never makes a path too long");
        Require(IsTooLong(sContent) == IsTooLong(ContentPath(sProgramFiles, sFile + L"#" + sRequest)),
                "a fragment never makes a path too long");

        // The file named to a bind that asks for one: backslashes only, no
        // separator doubled after the first two units, nothing else changed.
        const std::wstring sWindows = WindowsFilePath(sContent);
        Require(sWindows.find(L'/') == std::wstring::npos, "the file path holds no '/'");
        Require(sWindows.find(L"\\\\", 1) == std::wstring::npos, "no separator doubled in the file path");
        std::wstring sWithoutSeparators;
        for (const wchar_t ch : sContent)
        {
            if (ch != L'/' && ch != L'\\')
                sWithoutSeparators += ch;
        }
        std::wstring sWindowsWithout;
        for (const wchar_t ch : sWindows)
        {
            if (ch != L'\\')
                sWindowsWithout += ch;
        }
        Require(sWindowsWithout == sWithoutSeparators, "only separators change in the file path");
    }

    const std::wstring sExtension = Extension(sRequest);
    Require(sExtension.find(L'.') == std::wstring::npos, "extension holds no dot");
    Require(sExtension == Extension(sFile), "the query has no part in the extension");
    if (sExtension.empty())
        Require(sFile.find(L'.') == std::wstring::npos || sFile.back() == L'.', "empty extension: no dot or a last dot");
    else
        Require(IsSuffixOf(L"." + sExtension, sFile), "extension follows a dot at the end");

    const std::wstring sType = MimeType(sExtension);
    const bool bKnown = sExtension == L"js" || sExtension == L"gif" || sExtension == L"png" || sExtension == L"jpg" ||
                        sExtension == L"bmp" || sExtension == L"xml";
    Require(bKnown != (sType == L"text/html"), "only the six extensions leave the default type");

    // A device is named by the last element alone, in any ASCII letter case.
    const bool bDevice = NamesDevice(sRequest);
    Require(NamesDevice(L"dir/" + sRequest) == bDevice, "device test looks at the last element only");
    Require(NamesDevice(AsciiUpper(sRequest)) == bDevice, "device test ignores ASCII letter case");
    return 0;
}
