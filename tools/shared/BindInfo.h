// A browser's bind: asynchronous, data pulled by the client through Read,
// nothing taken from or written to a cache. qmfetch binds this way, and so
// do the benchmarks, for every scheme and for the handler alone.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <cstring>

namespace tools
{
constexpr DWORD kBrowserBindFlags =
    BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_PULLDATA | BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE;

// Answers IBindStatusCallback::GetBindInfo (or IInternetBindInfo's) for a
// plain GET with those flags.
inline HRESULT AnswerBindInfo(DWORD* pgrfBINDF, BINDINFO* pBindInfo) noexcept
{
    if (pgrfBINDF == nullptr || pBindInfo == nullptr)
        return E_POINTER;
    *pgrfBINDF = kBrowserBindFlags;
    const ULONG cbSize = pBindInfo->cbSize;
    std::memset(pBindInfo, 0, cbSize);
    pBindInfo->cbSize = cbSize;
    pBindInfo->dwBindVerb = BINDVERB_GET;
    return S_OK;
}
} // namespace tools
