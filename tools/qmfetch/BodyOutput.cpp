#include "tools/qmfetch/BodyOutput.h"

#include "common/LastError.h"

namespace qmfetch
{
namespace
{
HRESULT SetDeleteOnClose(HANDLE hFile, bool bDelete) noexcept
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = bDelete ? TRUE : FALSE;
    if (!::SetFileInformationByHandle(hFile, FileDispositionInfo, &disposition, sizeof(disposition)))
        return LastErrorResult();
    return S_OK;
}
} // namespace

HRESULT CBodyOutput::OpenStandardOutput() noexcept
{
    m_hOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (m_hOutput == INVALID_HANDLE_VALUE)
        return LastErrorResult();
    // No standard output at all: the body is counted and dropped.
    return S_OK;
}

HRESULT CBodyOutput::OpenFile(const std::wstring& sPath)
{
    m_sPath = sPath;
    m_sPartialPath = sPath + L".qmfetch-partial";
    m_file.reset(::CreateFileW(m_sPartialPath.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file)
        return LastErrorResult();
    const HRESULT hr = SetDeleteOnClose(m_file.get(), true);
    if (FAILED(hr))
    {
        m_file.reset();
        ::DeleteFileW(m_sPartialPath.c_str());
        return hr;
    }
    m_hOutput = m_file.get();
    return S_OK;
}

HRESULT CBodyOutput::Write(const void* pBytes, DWORD cbBytes) noexcept
{
    if (m_bMemory)
    {
        try
        {
            m_sBytes.append(static_cast<const char*>(pBytes), cbBytes);
        }
        catch (...)
        {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    if (m_hOutput == nullptr)
        return S_OK;
    const char* pNext = static_cast<const char*>(pBytes);
    while (cbBytes > 0)
    {
        DWORD cbWritten = 0;
        if (!::WriteFile(m_hOutput, pNext, cbBytes, &cbWritten, nullptr))
            return LastErrorResult();
        if (cbWritten == 0)
            return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
        pNext += cbWritten;
        cbBytes -= cbWritten;
    }
    return S_OK;
}

HRESULT CBodyOutput::Commit() noexcept
{
    if (!m_file)
        return S_OK;
    HRESULT hr = SetDeleteOnClose(m_file.get(), false);
    if (FAILED(hr))
        return hr;
    m_hOutput = nullptr;
    m_file.reset();
    if (!::MoveFileExW(m_sPartialPath.c_str(), m_sPath.c_str(), MOVEFILE_REPLACE_EXISTING))
    {
        hr = LastErrorResult();
        ::DeleteFileW(m_sPartialPath.c_str());
        return hr;
    }
    return S_OK;
}
} // namespace qmfetch
