#include "tools/winchecks/DownloadCheck.h"

#include <urlmon.h>

#include "common/ApartmentScope.h"
#include "common/WinResources.h"
#include "tools/qmfetch/Explanation.h"

namespace winchecks
{
namespace
{
// A bind that does not end is a finding of its own; the kit goes on.
constexpr DWORD kDownloadWaitMs = 60 * 1000;

struct CDownload
{
    DWORD dwCoInit = COINIT_APARTMENTTHREADED;
    std::wstring sUrl;
    HRESULT hrResult = E_PENDING;
    std::wstring sCacheFile;
};

DWORD WINAPI DownloadInApartment(void* pParameter) noexcept
{
    auto& download = *static_cast<CDownload*>(pParameter);
    const CApartmentScope apartment(download.dwCoInit);
    if (FAILED(apartment.Result()))
    {
        download.hrResult = apartment.Result();
        return 0;
    }
    wchar_t szCacheFile[MAX_PATH] = {};
    download.hrResult = ::URLDownloadToCacheFileW(nullptr, download.sUrl.c_str(), szCacheFile, MAX_PATH, 0, nullptr);
    download.sCacheFile = szCacheFile;
    return 0;
}

// The download on a thread of its own, in the apartment given; null when it
// did not end in time: the download is then left to the process's end. One
// per apartment kind and process, in static storage, which outlives a
// worker that never returns.
const CDownload* DownloadOnWorker(const std::wstring& sUrl, DWORD dwCoInit)
{
    static CDownload s_multithreaded;
    static CDownload s_singleThreaded;
    CDownload& download = dwCoInit == COINIT_MULTITHREADED ? s_multithreaded : s_singleThreaded;
    download.dwCoInit = dwCoInit;
    download.sUrl = sUrl;
    const CUniqueHandle hThread(::CreateThread(nullptr, 0, DownloadInApartment, &download, 0, nullptr));
    if (!hThread)
        download.hrResult = HRESULT_FROM_WIN32(::GetLastError());
    else if (::WaitForSingleObject(hThread.get(), kDownloadWaitMs) != WAIT_OBJECT_0)
        return nullptr;
    return &download;
}

std::wstring FileText(unsigned long long ullBytes)
{
    return L"S_OK, a file of " + std::to_wstring(ullBytes) + L" bytes";
}

std::optional<unsigned long long> FileSize(const std::wstring& sPath)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(sPath.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// What the handler's decision says a download gives; empty, with the reason
// in sWhy, when the handler is never asked.
std::wstring ExpectedDownload(const std::wstring& sUrl, std::wstring& sWhy)
{
    const qmfetch::CExplanation explanation = qmfetch::ExplainUrl(sUrl);
    const qmfetch::CDiagnosis& diagnosis = explanation.diagnosis;
    if (SUCCEEDED(diagnosis.handlerUrl.hrResult) && diagnosis.handlerUrl.sScheme != L"quillmarsh")
    {
        sWhy = L"not a quillmarsh: URL";
        return std::wstring();
    }
    switch (qmfetch::OutcomeOf(explanation.verdict, diagnosis))
    {
    case qmfetch::EOutcome::kServed:
        return FileText(explanation.verdict.content.dwSize);
    case qmfetch::EOutcome::kRefused:
        return ResultText(qmfetch::FetchResult(explanation.verdict, diagnosis));
    case qmfetch::EOutcome::kNotReached:
        break;
    }
    sWhy = diagnosis.reachability.sWhy.empty() ? L"urlmon makes no moniker of the URL"
                                               : L"urlmon does not reach the handler: " + diagnosis.reachability.sWhy;
    return std::wstring();
}

std::wstring DownloadGot(const CDownload& download)
{
    if (FAILED(download.hrResult))
        return ResultText(download.hrResult);
    const std::optional<unsigned long long> size = FileSize(download.sCacheFile);
    return size ? FileText(*size) : L"S_OK, no file at " + Quoted(download.sCacheFile);
}
} // namespace

void RunDownloadChecks(CCheckRun& run, const std::wstring& sUrl)
{
    constexpr wchar_t kSta[] = L"download.sta-cache-file";
    constexpr wchar_t kMta[] = L"download.mta-cache-file";
    constexpr wchar_t kWhat[] = L"what the handler decides on the URL";
    if (sUrl.empty())
    {
        constexpr wchar_t kNoUrl[] =
            L"no URL given (name a served file of an installed product: --url quillmarsh://Product/page.html)";
        run.Skip(kSta, kWhat, kNoUrl);
        run.Skip(kMta, kWhat, kNoUrl);
        return;
    }
    std::wstring sWhy;
    const std::wstring sExpected = ExpectedDownload(sUrl, sWhy);
    for (const DWORD dwCoInit : {COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED})
    {
        const bool bMta = dwCoInit == COINIT_MULTITHREADED;
        const std::wstring sName = std::wstring(bMta ? kMta : kSta) + L" " + Quoted(sUrl);
        if (sExpected.empty())
        {
            run.Skip(sName, kWhat, sWhy);
            continue;
        }
        const CDownload* pDownload = DownloadOnWorker(sUrl, dwCoInit);
        const std::wstring sGot = pDownload != nullptr
                                      ? DownloadGot(*pDownload)
                                      : L"no answer in " + std::to_wstring(kDownloadWaitMs / 1000) + L" s";
        if (!bMta)
        {
            run.Compare(sName, sExpected, sGot, pDownload != nullptr ? L"cache file " + pDownload->sCacheFile : L"");
            continue;
        }
        // Wine makes the handler, an apartment-model class, in a thread of
        // its own for a multithreaded caller: urlmon's aggregation is
        // refused there, and the handler's IInternetProtocol cannot be
        // marshalled back to the caller.
        run.CompareOnPlatform(sName, sExpected, ResultText(E_NOINTERFACE), sGot);
    }
}

int HoldDownloadedFile(const std::wstring& sUrl)
{
    // On this thread, in its own apartment, as most hosts download.
    const CApartmentScope apartment;
    wchar_t szCacheFile[MAX_PATH] = {};
    const HRESULT hr = SUCCEEDED(apartment.Result())
                           ? ::URLDownloadToCacheFileW(nullptr, sUrl.c_str(), szCacheFile, MAX_PATH, 0, nullptr)
                           : apartment.Result();
    if (FAILED(hr))
    {
        WriteError(L"qmwincheck: the download of " + sUrl + L" failed: " + ResultText(hr) + L"\n");
        return 1;
    }
    const std::wstring sCacheFile = szCacheFile;
    // Read sharing only, as a viewer that maps the file holds it.
    const CUniqueFileHandle hFile(::CreateFileW(sCacheFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!hFile)
    {
        WriteError(L"qmwincheck: cannot open " + sCacheFile + L": error " + std::to_wstring(::GetLastError()) + L"\n");
        return 1;
    }
    WriteOut(L"holding " + sCacheFile + L" open (read sharing only); press Enter to let it go\n");
    WaitForEnter();
    return 0;
}
} // namespace winchecks
