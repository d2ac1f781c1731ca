#include "tools/qmfetch/FetchCallback.h"

#include "tools/shared/BindInfo.h"
#include "tools/qmfetch/ResultNames.h"

namespace qmfetch
{
namespace
{
constexpr std::size_t kChunkSize = 64 * 1024;

const wchar_t* TextOrNone(LPCWSTR szText) noexcept
{
    return szText != nullptr && *szText != L'\0' ? szText : L"(no text)";
}
} // namespace

HRESULT CFetchCallback::QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept
{
    static const com::CInterfaceEntry<CFetchCallback> kMap[] = {
        {&IID_IBindStatusCallback, &com::CastToInterface<IBindStatusCallback, CFetchCallback>},
    };
    return com::QueryInterfaceFromMap(this, kMap, iid, ppv);
}

HRESULT CFetchCallback::FinalConstruct() noexcept
{
    try
    {
        m_chunk.resize(kChunkSize);
    }
    catch (...)
    {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CFetchCallback::SetTargets(CReport* pReport, CBodyOutput* pOutput) noexcept
{
    m_pReport = pReport;
    m_pOutput = pOutput;
}

bool CFetchCallback::Abort() noexcept
{
    if (m_bDone || !m_pBinding)
        return false;
    m_pBinding.get()->Abort();
    return true;
}

void CFetchCallback::ReleaseBind() noexcept
{
    m_pStream.reset();
    m_pBinding.reset();
}

STDMETHODIMP CFetchCallback::OnStartBinding(DWORD, IBinding* pBinding) noexcept
{
    if (pBinding != nullptr)
        pBinding->AddRef();
    m_pBinding.reset(pBinding);
    return S_OK;
}

STDMETHODIMP CFetchCallback::GetPriority(LONG*) noexcept
{
    return E_NOTIMPL;
}

STDMETHODIMP CFetchCallback::OnLowResource(DWORD) noexcept
{
    return S_OK;
}

STDMETHODIMP CFetchCallback::OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode,
                                        LPCWSTR szStatusText) noexcept
{
    try
    {
        std::wstring sLine = BindStatusName(ulStatusCode) + L" (" + std::to_wstring(ulStatusCode) + L"): " +
                             TextOrNone(szStatusText);
        if (ulProgressMax != 0 || ulProgress != 0)
            sLine += L"  [" + std::to_wstring(ulProgress) + L" of " + std::to_wstring(ulProgressMax) + L"]";
        m_pReport->Event(L"progress", sLine);
        if (IsContentTypeStatus(ulStatusCode) && szStatusText != nullptr)
            m_sContentType = szStatusText;
    }
    catch (...)
    {
    }
    return S_OK;
}

STDMETHODIMP CFetchCallback::OnStopBinding(HRESULT hrResult, LPCWSTR szError) noexcept
{
    m_hrResult = hrResult;
    m_bDone = true;
    try
    {
        std::wstring sLine = DescribeResult(hrResult);
        if (szError != nullptr && *szError != L'\0')
            sLine += L" (" + std::wstring(szError) + L")";
        m_pReport->Event(L"stop", sLine);
    }
    catch (...)
    {
    }
    ReleaseBind();
    return S_OK;
}

STDMETHODIMP CFetchCallback::GetBindInfo(DWORD* pgrfBINDF, BINDINFO* pBindInfo) noexcept
{
    return tools::AnswerBindInfo(pgrfBINDF, pBindInfo);
}

STDMETHODIMP CFetchCallback::OnDataAvailable(DWORD grfBSCF, DWORD dwSize, FORMATETC*, STGMEDIUM* pMedium) noexcept
{
    HRESULT hrRead = S_OK;
    if (pMedium != nullptr && pMedium->tymed == TYMED_ISTREAM && pMedium->pstm != nullptr)
    {
        // Later notifications may come without a medium of their own.
        if (m_pStream.get() != pMedium->pstm)
        {
            pMedium->pstm->AddRef();
            m_pStream.reset(pMedium->pstm);
        }
    }
    if (m_pStream && SUCCEEDED(m_hrWrite))
        hrRead = Drain(m_pStream.get());
    try
    {
        std::wstring sLine = DataFlagsText(grfBSCF) + L": " + std::to_wstring(dwSize) + L" bytes announced, " +
                             std::to_wstring(m_ullBytesRead) + L" read";
        if (!m_pStream)
            sLine += L", no stream";
        else if (FAILED(hrRead) && hrRead != E_PENDING)
            sLine += L", Read failed with " + DescribeResult(hrRead);
        m_pReport->Event(L"data", sLine);
        if (FAILED(m_hrWrite))
            m_pReport->Event(L"output", L"writing the body failed: " + DescribeResult(m_hrWrite));
    }
    catch (...)
    {
    }
    if (FAILED(m_hrWrite))
        Abort();
    return S_OK;
}

HRESULT CFetchCallback::Drain(IStream* pStream) noexcept
{
    for (;;)
    {
        ULONG cbRead = 0;
        const HRESULT hr = pStream->Read(m_chunk.data(), static_cast<ULONG>(m_chunk.size()), &cbRead);
        if (cbRead > m_chunk.size())
            return E_UNEXPECTED;
        if (cbRead != 0)
        {
            m_ullBytesRead += cbRead;
            m_hrWrite = m_pOutput->Write(m_chunk.data(), cbRead);
            if (FAILED(m_hrWrite))
                return m_hrWrite;
        }
        if (hr != S_OK || cbRead == 0)
            return hr;
    }
}

STDMETHODIMP CFetchCallback::OnObjectAvailable(REFIID, IUnknown*) noexcept
{
    return S_OK;
}
} // namespace qmfetch
