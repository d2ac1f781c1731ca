#include "protocol/QuillmarshOLE.h"

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <io.h>
#include <share.h>
#include <new>

#include "protocol/ContentRules.h"
#include "protocol/ProductAdmission.h"

ProgramFilesLookup g_pfnProgramFilesLookup = &::SHGetSpecialFolderPathW;

// A name under ".test" never resolves, and being dotted it is mapped to the
// Internet zone, not to the Local intranet zone as a bare host name would be.
const wchar_t CQuillmarshOLE::kSecurityPlaceholder[] = L"http://qm.test";

namespace
{
const com::CInterfaceEntry<CQuillmarshOLE> kInterfaceMap[] = {
    {&IID_IInternetProtocolInfo, &com::CastToInterface<IInternetProtocolInfo, CQuillmarshOLE>},
    {&IID_IInternetProtocol, &com::CastToInterface<IInternetProtocol, CQuillmarshOLE>},
    {&IID_IInternetProtocolRoot, &com::CastToInterface<IInternetProtocol, CQuillmarshOLE>},
};

// Tells the sink that the request failed and gives back the same code.
HRESULT ReportFailure(IInternetProtocolSink* pSink, HRESULT hrFailure) noexcept
{
    pSink->ReportResult(hrFailure, 0, nullptr);
    return hrFailure;
}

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
} // namespace

HRESULT CQuillmarshOLE::FinalConstruct() noexcept
{
    m_dwPos = 0;
    m_pBuffer.reset();
    m_dwSize = 0;
    m_sContentPath.clear();
    return S_OK;
}

HRESULT CQuillmarshOLE::QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept
{
    return com::QueryInterfaceFromMap(this, kInterfaceMap, iid, ppv);
}

STDMETHODIMP CQuillmarshOLE::Start(LPCWSTR szUrl, IInternetProtocolSink* pOIProtSink, IInternetBindInfo*, DWORD,
                                   HANDLE_PTR) noexcept
{
    if (szUrl == nullptr || pOIProtSink == nullptr)
        return E_POINTER;
    try
    {
        // Keeps the handler alive across the sink calls: the URL-moniker
        // layer may drop its last reference from inside ReportResult.
        IInternetProtocol* pSelf = this;
        pSelf->AddRef();
        const CUniqueInterface<IInternetProtocol> keepAlive(pSelf);
        return StartRequest(szUrl, pOIProtSink);
    }
    catch (...)
    {
        // Only allocations can throw, all before the data is announced: the
        // request then fails like any other.
        return ReportFailure(pOIProtSink, E_OUTOFMEMORY);
    }
}

HRESULT CQuillmarshOLE::StartRequest(const wchar_t* szUrl, IInternetProtocolSink* pSink)
{
    m_pBuffer.reset();

    const std::wstring sTrimmedUrl = content_rules::TrimmedUrl(szUrl);
    pSink->ReportProgress(BINDSTATUS_FINDINGRESOURCE, sTrimmedUrl.c_str());
    pSink->ReportProgress(BINDSTATUS_CONNECTING, sTrimmedUrl.c_str());

    const std::wstring sRequestPath = content_rules::RequestPath(sTrimmedUrl);
    const bool bPathBuilt = BuildContentPath(sRequestPath);
    // The content path leaves the query out; the ".." rule still looks at it.
    if (content_rules::HasParentReference(m_sContentPath) || content_rules::HasParentReference(sRequestPath))
        return ReportFailure(pSink, INET_E_INVALID_URL);
    // A path left from an earlier request names another file than this one.
    if (!bPathBuilt)
        return ReportFailure(pSink, INET_E_RESOURCE_NOT_FOUND);
    // Like "..", decided on the URL's text alone before the file system sees
    // it: no file is looked for, so the URL is what is wrong.
    if (content_rules::IsTooLong(m_sContentPath))
        return ReportFailure(pSink, INET_E_INVALID_URL);
    if (!IsInstalledProduct(sRequestPath))
        return ReportFailure(pSink, INET_E_RESOURCE_NOT_FOUND);

    const HRESULT hrLoad = LoadContent();
    if (FAILED(hrLoad))
        return ReportFailure(pSink, hrLoad);
    m_dwPos = 0;

    pSink->ReportProgress(BINDSTATUS_SENDINGREQUEST, sTrimmedUrl.c_str());
    pSink->ReportProgress(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE, GetMimeType(GetExtension(sRequestPath.c_str())));

    const DWORD dwSize = m_dwSize;
    pSink->ReportData(BSCF_FIRSTDATANOTIFICATION, 0, dwSize);
    pSink->ReportData(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, dwSize, dwSize);
    // The layer may release the handler in here: no member is touched after.
    pSink->ReportResult(S_OK, 0, nullptr);
    return S_OK;
}

bool CQuillmarshOLE::BuildContentPath(const std::wstring& sRequestPath)
{
    wchar_t szFolder[MAX_PATH] = {};
    if (!g_pfnProgramFilesLookup(nullptr, szFolder, CSIDL_PROGRAM_FILES, FALSE))
        return false;
    m_sContentPath = content_rules::ContentPath(szFolder, sRequestPath);
    return true;
}

HRESULT CQuillmarshOLE::LoadContent()
{
    // Device names would open a device, and opening one may block.
    if (m_sContentPath.empty() || content_rules::NamesDevice(m_sContentPath))
        return INET_E_RESOURCE_NOT_FOUND;
    CUniqueFileStream stream(::_wfsopen(m_sContentPath.c_str(), L"rb", _SH_DENYNO));
    if (!stream || !IsRegularFile(stream.get()))
        return INET_E_RESOURCE_NOT_FOUND;

    if (::_fseeki64(stream.get(), 0, SEEK_END) != 0)
        return INET_E_RESOURCE_NOT_FOUND;
    const long long llSize = ::_ftelli64(stream.get());
    if (llSize < 0)
        return INET_E_RESOURCE_NOT_FOUND;
    // A file of 4 GiB or more cannot be held in one buffer either.
    if (llSize > static_cast<long long>(MAXDWORD))
        return E_OUTOFMEMORY;
    if (::_fseeki64(stream.get(), 0, SEEK_SET) != 0)
        return INET_E_RESOURCE_NOT_FOUND;

    const DWORD dwSize = static_cast<DWORD>(llSize);
    // A distinct array even for an empty file.
    CUniqueByteArray buffer(new (std::nothrow) unsigned char[dwSize == 0 ? 1 : dwSize]);
    if (!buffer)
        return E_OUTOFMEMORY;
    const std::size_t cbRead = std::fread(buffer.get(), 1, dwSize, stream.get());
    if (std::ferror(stream.get()))
        return INET_E_RESOURCE_NOT_FOUND;

    // A file that shrank since its size was taken: serve what was read.
    m_dwSize = static_cast<DWORD>(cbRead);
    m_pBuffer = std::move(buffer);
    return S_OK;
}

std::wstring CQuillmarshOLE::GetExtension(const wchar_t* szRequestPath)
{
    return content_rules::Extension(std::wstring_view(szRequestPath));
}

const wchar_t* CQuillmarshOLE::GetMimeType(const std::wstring& sExtension)
{
    return content_rules::MimeType(sExtension);
}

STDMETHODIMP CQuillmarshOLE::Continue(PROTOCOLDATA*) noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::Abort(HRESULT, DWORD) noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::Terminate(DWORD) noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::Suspend() noexcept
{
    return E_NOTIMPL;
}

STDMETHODIMP CQuillmarshOLE::Resume() noexcept
{
    return E_NOTIMPL;
}

STDMETHODIMP CQuillmarshOLE::Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept
{
    // A failed Start after an unfinished request keeps the old position and
    // size but has released the buffer: nothing is left to hand out.
    if (m_dwPos >= m_dwSize || !m_pBuffer)
        return S_FALSE;
    if (pcbRead == nullptr || (pv == nullptr && cb != 0))
        return E_POINTER;
    const DWORD dwCount = cb < m_dwSize - m_dwPos ? cb : m_dwSize - m_dwPos;
    std::memcpy(pv, m_pBuffer.get() + m_dwPos, dwCount);
    m_dwPos += dwCount;
    *pcbRead = dwCount;
    if (m_dwPos == m_dwSize)
        m_pBuffer.reset();
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) noexcept
{
    return E_NOTIMPL;
}

STDMETHODIMP CQuillmarshOLE::LockRequest(DWORD) noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::UnlockRequest() noexcept
{
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::ParseUrl(LPCWSTR, PARSEACTION ParseAction, DWORD, LPWSTR pwzResult, DWORD cchResult,
                                      DWORD* pcchResult, DWORD) noexcept
{
    if (ParseAction != PARSE_SECURITY_URL && ParseAction != PARSE_SECURITY_DOMAIN)
        return INET_E_DEFAULT_ACTION;
    if (pcchResult == nullptr)
        return E_POINTER;
    const DWORD cchPlaceholder = static_cast<DWORD>(std::size(kSecurityPlaceholder)) - 1;
    if (cchResult < cchPlaceholder + 1 || pwzResult == nullptr)
    {
        *pcchResult = cchPlaceholder + 1;
        return S_FALSE;
    }
    std::memcpy(pwzResult, kSecurityPlaceholder, sizeof kSecurityPlaceholder);
    *pcchResult = cchPlaceholder;
    return S_OK;
}

STDMETHODIMP CQuillmarshOLE::CombineUrl(LPCWSTR, LPCWSTR, DWORD, LPWSTR, DWORD, DWORD*, DWORD) noexcept
{
    return INET_E_DEFAULT_ACTION;
}

// The platform then compares the two URLs as it does those of any scheme.
STDMETHODIMP CQuillmarshOLE::CompareUrl(LPCWSTR, LPCWSTR, DWORD) noexcept
{
    return INET_E_DEFAULT_ACTION;
}

STDMETHODIMP CQuillmarshOLE::QueryInfo(LPCWSTR, QUERYOPTION, DWORD, LPVOID, DWORD, DWORD*, DWORD) noexcept
{
    return INET_E_DEFAULT_ACTION;
}
