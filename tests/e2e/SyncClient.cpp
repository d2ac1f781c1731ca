// A program of the kind most Windows programs are: it fetches one URL
// through one of urlmon's synchronous calls and saves the body to a file.
// Usage: qm_sync_client MODE URL OUTFILE, MODE one of
//   download-to-file   URLDownloadToFileW straight into OUTFILE
//   cache-file         URLDownloadToCacheFileW, its file copied to OUTFILE
//   blocking-stream    URLOpenBlockingStreamW, read to its end
//   bind-to-storage    CreateURLMoniker and BindToStorage(IID_IStream) with a
//                      plain bind context, read to its end
// It prints "RESULT 0x........ bytes=N" and exits with the call's result; a
// failed fetch writes no OUTFILE of its own.
#include <windows.h>
#include <urlmon.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/ApartmentScope.h"
#include "common/WinResources.h"

namespace
{
// Reads the stream until it has nothing more to give.
HRESULT ReadStream(IStream* pStream, std::string& sBytes)
{
    std::vector<char> chunk(64 * 1024);
    for (;;)
    {
        ULONG cbRead = 0;
        const HRESULT hr = pStream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &cbRead);
        if (FAILED(hr))
            return hr;
        sBytes.append(chunk.data(), cbRead);
        if (hr == S_FALSE || cbRead == 0)
            return S_OK;
    }
}

HRESULT WriteBytes(const wchar_t* pszFile, const std::string& sBytes)
{
    const CUniqueFileHandle file(
        ::CreateFileW(pszFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return HRESULT_FROM_WIN32(::GetLastError());
    DWORD cbWritten = 0;
    if (!sBytes.empty() &&
        !::WriteFile(file.get(), sBytes.data(), static_cast<DWORD>(sBytes.size()), &cbWritten, nullptr))
        return HRESULT_FROM_WIN32(::GetLastError());
    return S_OK;
}

HRESULT Fetch(const std::wstring& sMode, const wchar_t* pszUrl, const wchar_t* pszOut)
{
    if (sMode == L"download-to-file")
        return ::URLDownloadToFileW(nullptr, pszUrl, pszOut, 0, nullptr);
    if (sMode == L"cache-file")
    {
        wchar_t szCacheFile[MAX_PATH] = {};
        const HRESULT hr = ::URLDownloadToCacheFileW(nullptr, pszUrl, szCacheFile, MAX_PATH, 0, nullptr);
        if (FAILED(hr))
            return hr;
        std::fwprintf(stderr, L"cache file: %ls\n", szCacheFile);
        return ::CopyFileW(szCacheFile, pszOut, FALSE) ? S_OK : HRESULT_FROM_WIN32(::GetLastError());
    }

    CUniqueInterface<IStream> stream;
    if (sMode == L"blocking-stream")
    {
        const HRESULT hr = ::URLOpenBlockingStreamW(nullptr, pszUrl, stream.put(), 0, nullptr);
        if (FAILED(hr))
            return hr;
    }
    else if (sMode == L"bind-to-storage")
    {
        CUniqueInterface<IMoniker> moniker;
        CUniqueInterface<IBindCtx> context;
        HRESULT hr = ::CreateURLMoniker(nullptr, pszUrl, moniker.put());
        if (SUCCEEDED(hr))
            hr = ::CreateBindCtx(0, context.put());
        if (SUCCEEDED(hr))
            hr = moniker.get()->BindToStorage(context.get(), nullptr, IID_IStream, reinterpret_cast<void**>(stream.put()));
        if (FAILED(hr))
            return hr;
    }
    else
    {
        return E_INVALIDARG;
    }
    if (!stream)
        return E_POINTER;
    std::string sBytes;
    const HRESULT hr = ReadStream(stream.get(), sBytes);
    return FAILED(hr) ? hr : WriteBytes(pszOut, sBytes);
}

long long FileSize(const wchar_t* pszFile)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(pszFile, GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
    {
        std::fwprintf(stderr, L"usage: qm_sync_client MODE URL OUTFILE\n");
        return 2;
    }
    const CApartmentScope apartment(COINIT_APARTMENTTHREADED);
    const HRESULT hr = Fetch(argv[1], argv[2], argv[3]);
    std::printf("RESULT 0x%08lX bytes=%lld\n", static_cast<unsigned long>(hr), SUCCEEDED(hr) ? FileSize(argv[3]) : -1);
    return static_cast<int>(hr);
}
