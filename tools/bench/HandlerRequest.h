// One request served by the handler alone, as the URL-moniker layer drives
// it: a new CQuillmarshOLE, Start with a sink, Read to the end, release.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace bench
{
// Reports of one request, for the check before timing.
struct CSinkCounts
{
    ULONG m_nProgress = 0;
    ULONG m_nData = 0;
    ULONG m_nResult = 0;
    ULONG m_dwLastMax = 0;
};

// Answers the number of bytes read, or -1 when Start did not answer S_OK.
// Reads go to pChunk (cbChunk bytes); with pCopy, the bytes are appended to
// it too. pCallback, when given, runs after the last Read and before the
// handler is released (the memory run samples there).
long long HandlerRequest(const std::wstring& sUrl, unsigned char* pChunk, ULONG cbChunk,
                         std::vector<unsigned char>* pCopy = nullptr, CSinkCounts* pCounts = nullptr,
                         void (*pCallback)(void*) = nullptr, void* pContext = nullptr);
} // namespace bench
