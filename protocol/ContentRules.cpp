#include "protocol/ContentRules.h"

#include "common/AsciiText.h"

namespace content_rules
{
std::wstring TrimmedUrl(const std::wstring& sUrl)
{
    const std::size_t last = sUrl.find_last_not_of(L'/');
    return last == std::wstring::npos ? std::wstring() : sUrl.substr(0, last + 1);
}

std::wstring RequestPath(const std::wstring& sTrimmedUrl)
{
    if (sTrimmedUrl.size() <= kSchemePrefixLength)
        return std::wstring();
    return sTrimmedUrl.substr(kSchemePrefixLength);
}

std::wstring_view WithoutQuery(std::wstring_view sRequestPath)
{
    return sRequestPath.substr(0, sRequestPath.find_first_of(L"?#"));
}

std::wstring ProductSegment(const std::wstring& sRequestPath)
{
    const std::wstring_view sPath = WithoutQuery(sRequestPath);
    return std::wstring(sPath.substr(0, sPath.find(L'/')));
}

bool CanNameProduct(const std::wstring& sProduct)
{
    if (sProduct.find_first_not_of(L". ") == std::wstring::npos)
        return false;
    for (const wchar_t ch : sProduct)
    {
        if (ch < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(ch) != std::wstring_view::npos)
            return false;
    }
    return true;
}

bool CanNameOneFolder(const std::wstring& sName)
{
    return CanNameProduct(sName) && !HasParentReference(sName);
}

bool EndsInDroppedCharacter(const std::wstring& sName)
{
    return !sName.empty() && (sName.back() == L'.' || sName.back() == L' ');
}

bool IsUrlTooLong(const wchar_t* pszUrl)
{
    std::size_t n = 0;
    while (n <= kMaxUrlLength && pszUrl[n] != L'\0')
        ++n;
    return n > kMaxUrlLength;
}

std::wstring ContentPath(const std::wstring& sProgramFiles, const std::wstring& sRequestPath)
{
    std::wstring sPath = sProgramFiles + L"//";
    sPath += WithoutQuery(sRequestPath);
    return sPath;
}

bool IsTooLong(const std::wstring& sContentPath)
{
    return sContentPath.size() > kMaxContentPathLength;
}

bool HasParentReference(const std::wstring& sContentPath)
{
    return sContentPath.find(L"..") != std::wstring::npos;
}

std::wstring Extension(std::wstring_view sRequestPath)
{
    const std::wstring_view sPath = WithoutQuery(sRequestPath);
    const std::size_t dot = sPath.rfind(L'.');
    return dot == std::wstring_view::npos ? std::wstring() : std::wstring(sPath.substr(dot + 1));
}

const wchar_t* MimeType(const std::wstring& sExtension)
{
    struct SMimeEntry
    {
        const wchar_t* pszExtension;
        const wchar_t* pszType;
    };
    static const SMimeEntry kTable[] = {
        {L"js", L"text/javascript"}, {L"gif", L"image/gif"}, {L"png", L"image/png"},
        {L"jpg", L"image/jpeg"},     {L"bmp", L"image/bmp"}, {L"xml", L"text/xml"},
    };
    for (const SMimeEntry& entry : kTable)
    {
        if (sExtension == entry.pszExtension)
            return entry.pszType;
    }
    return L"text/html";
}

namespace
{
bool IsPortDigit(wchar_t ch)
{
    // Windows also maps the superscript digits one to three.
    return (ch >= L'1' && ch <= L'9') || ch == 0x00B9 || ch == 0x00B2 || ch == 0x00B3;
}
} // namespace

bool NamesDevice(const std::wstring& sPath)
{
    const std::size_t slash = sPath.find_last_of(L"/\\");
    std::wstring name = slash == std::wstring::npos ? sPath : sPath.substr(slash + 1);
    // The device is named by what stands before the first "." or ":", less
    // trailing blanks: "nul .txt" and "COM1.js" name devices too.
    name = name.substr(0, name.find_first_of(L".:"));
    const std::size_t end = name.find_last_not_of(L' ');
    name = end == std::wstring::npos ? std::wstring() : name.substr(0, end + 1);

    static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* pszDevice : kDevices)
    {
        if (ascii_text::EqualsNoCase(name, pszDevice))
            return true;
    }
    if (name.size() == 4 && IsPortDigit(name[3]))
    {
        const std::wstring stem = name.substr(0, 3);
        return ascii_text::EqualsNoCase(stem, L"COM") || ascii_text::EqualsNoCase(stem, L"LPT");
    }
    return false;
}
std::wstring WindowsFilePath(const std::wstring& sContentPath)
{
    std::wstring sPath;
    sPath.reserve(sContentPath.size());
    for (std::size_t i = 0; i < sContentPath.size(); ++i)
    {
        const wchar_t ch = sContentPath[i] == L'/' ? L'\\' : sContentPath[i];
        if (ch == L'\\' && i >= 2 && sPath.back() == L'\\')
            continue;
        sPath += ch;
    }
    return sPath;
}
} // namespace content_rules
