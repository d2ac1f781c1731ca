#include "tools/qmfetch/ResultNames.h"

#include <urlmon.h>

#include <cwchar>
#include <iterator>

namespace qmfetch
{
namespace
{
const wchar_t* const kBindStatusNames[] = {
    nullptr,
    L"FINDINGRESOURCE",
    L"CONNECTING",
    L"REDIRECTING",
    L"BEGINDOWNLOADDATA",
    L"DOWNLOADINGDATA",
    L"ENDDOWNLOADDATA",
    L"BEGINDOWNLOADCOMPONENTS",
    L"INSTALLINGCOMPONENTS",
    L"ENDDOWNLOADCOMPONENTS",
    L"USINGCACHEDCOPY",
    L"SENDINGREQUEST",
    L"CLASSIDAVAILABLE",
    L"MIMETYPEAVAILABLE",
    L"CACHEFILENAMEAVAILABLE",
    L"BEGINSYNCOPERATION",
    L"ENDSYNCOPERATION",
    L"BEGINUPLOADDATA",
    L"UPLOADINGDATA",
    L"ENDUPLOADDATA",
    L"PROTOCOLCLASSID",
    L"ENCODING",
    L"VERIFIEDMIMETYPEAVAILABLE",
    L"CLASSINSTALLLOCATION",
    L"DECODING",
    L"LOADINGMIMEHANDLER",
    L"CONTENTDISPOSITIONATTACH",
    L"FILTERREPORTMIMETYPE",
    L"CLSIDCANINSTANTIATE",
    L"IUNKNOWNAVAILABLE",
    L"DIRECTBIND",
    L"RAWMIMETYPE",
    L"PROXYDETECTING",
    L"ACCEPTRANGES",
    L"COOKIE_SENT",
    L"COMPACT_POLICY_RECEIVED",
    L"COOKIE_SUPPRESSED",
    L"COOKIE_STATE_UNKNOWN",
    L"COOKIE_STATE_ACCEPT",
    L"COOKIE_STATE_REJECT",
    L"COOKIE_STATE_PROMPT",
    L"COOKIE_STATE_LEASH",
    L"COOKIE_STATE_DOWNGRADE",
    L"POLICY_HREF",
    L"P3P_HEADER",
    L"SESSION_COOKIE_RECEIVED",
    L"PERSISTENT_COOKIE_RECEIVED",
    L"SESSION_COOKIES_ALLOWED",
    L"CACHECONTROL",
    L"CONTENTDISPOSITIONFILENAME",
    L"MIMETEXTPLAINMISMATCH",
    L"PUBLISHERAVAILABLE",
    L"DISPLAYNAMEAVAILABLE",
    L"SSLUX_NAVBLOCKED",
    L"SERVER_MIMETYPEAVAILABLE",
    L"SNIFFED_CLASSIDAVAILABLE",
    L"64BIT_PROGRESS",
};

struct CResultEntry
{
    HRESULT hrCode;
    const wchar_t* pszName;
    const wchar_t* pszMeaning;
};

const CResultEntry kResults[] = {
    {S_OK, L"S_OK", L"the fetch succeeded"},
    {S_FALSE, L"S_FALSE", L"the call succeeded but answered no"},
    {E_ABORT, L"E_ABORT", L"the bind was aborted"},
    {E_FAIL, L"E_FAIL", L"unspecified failure"},
    {E_INVALIDARG, L"E_INVALIDARG", L"an argument is not valid"},
    {E_OUTOFMEMORY, L"E_OUTOFMEMORY", L"out of memory"},
    {E_NOINTERFACE, L"E_NOINTERFACE", L"an interface the bind needs is missing"},
    {E_POINTER, L"E_POINTER", L"a null pointer was passed"},
    {E_NOTIMPL, L"E_NOTIMPL", L"not implemented"},
    {E_PENDING, L"E_PENDING", L"the data is not there yet"},
    {E_UNEXPECTED, L"E_UNEXPECTED", L"unexpected failure"},
    {E_ACCESSDENIED, L"E_ACCESSDENIED", L"access denied"},
    {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG", L"the scheme's handler class is not registered"},
    {CLASS_E_NOAGGREGATION, L"CLASS_E_NOAGGREGATION", L"the handler cannot be aggregated"},
    {CLASS_E_CLASSNOTAVAILABLE, L"CLASS_E_CLASSNOTAVAILABLE", L"the handler's DLL does not offer its class"},
    {CO_E_NOTINITIALIZED, L"CO_E_NOTINITIALIZED", L"COM is not initialised"},
    {MK_E_SYNTAX, L"MK_E_SYNTAX", L"the URL cannot be parsed, or no handler is registered for its scheme"},
    {CO_E_CLASSSTRING, L"CO_E_CLASSSTRING", L"the class id is not in the form of one"},
    {INET_E_INVALID_URL, L"INET_E_INVALID_URL", L"the URL is not valid (the handler refused it)"},
    {INET_E_NO_SESSION, L"INET_E_NO_SESSION", L"no Internet session"},
    {INET_E_CANNOT_CONNECT, L"INET_E_CANNOT_CONNECT", L"cannot connect"},
    {INET_E_RESOURCE_NOT_FOUND, L"INET_E_RESOURCE_NOT_FOUND",
     L"the resource was not found (or the handler refused to serve it)"},
    {INET_E_OBJECT_NOT_FOUND, L"INET_E_OBJECT_NOT_FOUND", L"the object was not found"},
    {INET_E_DATA_NOT_AVAILABLE, L"INET_E_DATA_NOT_AVAILABLE", L"the handler delivered no data"},
    {INET_E_DOWNLOAD_FAILURE, L"INET_E_DOWNLOAD_FAILURE", L"the download failed"},
    {INET_E_AUTHENTICATION_REQUIRED, L"INET_E_AUTHENTICATION_REQUIRED", L"authentication is required"},
    {INET_E_NO_VALID_MEDIA, L"INET_E_NO_VALID_MEDIA", L"no valid media type"},
    {INET_E_CONNECTION_TIMEOUT, L"INET_E_CONNECTION_TIMEOUT", L"the connection timed out"},
    {INET_E_INVALID_REQUEST, L"INET_E_INVALID_REQUEST", L"the request is not valid"},
    {INET_E_UNKNOWN_PROTOCOL, L"INET_E_UNKNOWN_PROTOCOL", L"no handler is registered for the URL's scheme"},
    {INET_E_SECURITY_PROBLEM, L"INET_E_SECURITY_PROBLEM", L"a security problem stopped the fetch"},
    {INET_E_CANNOT_LOAD_DATA, L"INET_E_CANNOT_LOAD_DATA", L"the data cannot be loaded"},
    {INET_E_CANNOT_INSTANTIATE_OBJECT, L"INET_E_CANNOT_INSTANTIATE_OBJECT", L"the object cannot be created"},
    {INET_E_REDIRECT_FAILED, L"INET_E_REDIRECT_FAILED", L"a redirection failed"},
    {INET_E_REDIRECT_TO_DIR, L"INET_E_REDIRECT_TO_DIR", L"redirected to a folder"},
    {INET_E_CANNOT_LOCK_REQUEST, L"INET_E_CANNOT_LOCK_REQUEST", L"the request cannot be locked"},
    {INET_E_TERMINATED_BIND, L"INET_E_TERMINATED_BIND", L"the bind was terminated"},
    {kTimedOut, L"ERROR_TIMEOUT", L"qmfetch gave up waiting"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"ERROR_FILE_NOT_FOUND", L"the file was not found"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"ERROR_PATH_NOT_FOUND", L"the folder was not found"},
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"ERROR_ACCESS_DENIED", L"access denied"},
};

const CResultEntry* FindResult(HRESULT hrCode)
{
    for (const CResultEntry& entry : kResults)
    {
        if (entry.hrCode == hrCode)
            return &entry;
    }
    return nullptr;
}

} // namespace

std::wstring HexCode(HRESULT hrCode)
{
    wchar_t szHex[16] = {};
    std::swprintf(szHex, std::size(szHex), L"0x%08lX", static_cast<unsigned long>(hrCode));
    return szHex;
}

std::wstring ResultName(HRESULT hrCode)
{
    const CResultEntry* pEntry = FindResult(hrCode);
    return pEntry != nullptr ? pEntry->pszName : std::wstring();
}

std::wstring BindStatusName(ULONG ulStatusCode)
{
    if (ulStatusCode < std::size(kBindStatusNames) && kBindStatusNames[ulStatusCode] != nullptr)
        return kBindStatusNames[ulStatusCode];
    return L"status " + std::to_wstring(ulStatusCode);
}

bool IsContentTypeStatus(ULONG ulStatusCode)
{
    return ulStatusCode == BINDSTATUS_MIMETYPEAVAILABLE || ulStatusCode == BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE;
}

std::wstring DataFlagsText(DWORD grfBSCF)
{
    static const struct
    {
        DWORD dwFlag;
        const wchar_t* pszName;
    } kFlags[] = {
        {BSCF_FIRSTDATANOTIFICATION, L"FIRST"},
        {BSCF_INTERMEDIATEDATANOTIFICATION, L"INTERMEDIATE"},
        {BSCF_LASTDATANOTIFICATION, L"LAST"},
        {BSCF_DATAFULLYAVAILABLE, L"FULLYAVAILABLE"},
        {BSCF_AVAILABLEDATASIZEUNKNOWN, L"SIZEUNKNOWN"},
    };
    std::wstring sText;
    DWORD dwRest = grfBSCF;
    for (const auto& flag : kFlags)
    {
        if ((grfBSCF & flag.dwFlag) == 0)
            continue;
        dwRest &= ~flag.dwFlag;
        if (!sText.empty())
            sText += L" | ";
        sText += flag.pszName;
    }
    if (dwRest != 0)
    {
        if (!sText.empty())
            sText += L" | ";
        sText += HexCode(static_cast<HRESULT>(dwRest));
    }
    return sText.empty() ? L"no flags" : sText;
}

std::wstring DescribeResult(HRESULT hrResult)
{
    std::wstring sText = HexCode(hrResult);
    if (const CResultEntry* pEntry = FindResult(hrResult))
        return sText + L" " + pEntry->pszName + L": " + pEntry->pszMeaning;
    const std::wstring sMessage = SystemMessage(static_cast<DWORD>(hrResult));
    return sMessage.empty() ? sText : sText + L": " + sMessage;
}
} // namespace qmfetch
