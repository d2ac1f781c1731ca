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

    const std::wstring sProduct = ProductSegment(sRequest);
    Require(sProduct.find(L'/') == std::wstring::npos, "product segment holds no slash");
    Require(IsPrefixOf(sProduct, sRequest), "product segment starts the request path");
    Require(sProduct.size() == sRequest.size() || sRequest[sProduct.size()] == L'/',
            "product segment ends at the first slash");

    for (const wchar_t* pszProgramFiles : kProgramFiles)
    {
        const std::wstring sProgramFiles = pszProgramFiles;
        const std::wstring sContent = ContentPath(sProgramFiles, sRequest);
        Require(sContent == sProgramFiles + L"//" + sRequest, "content path is folder, two slashes, request path");
        // The "//" junction can neither make nor hide a "..": the path is
        // refused exactly when either part holds one.
        const bool bParent = Contains(sRequest, L"..") || Contains(sProgramFiles, L"..");
        Require(HasParentReference(sContent) == bParent, "'..' refused exactly when present");
        if (Contains(sRequest, L".."))
            Require(HasParentReference(sContent), "a request path with '..' is refused");
    }

    const std::wstring sExtension = Extension(sRequest);
    Require(sExtension.find(L'.') == std::wstring::npos, "extension holds no dot");
    if (sExtension.empty())
        Require(sRequest.find(L'.') == std::wstring::npos || sRequest.back() == L'.', "empty extension: no dot or a last dot");
    else
        Require(IsSuffixOf(L"." + sExtension, sRequest), "extension follows a dot at the end");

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
