// One fetch: an asynchronous moniker bind to a stream, with the thread's
// messages pumped until the bind stops or the time is up.
#pragma once

#include <windows.h>

#include <string>

#include "tools/qmfetch/BodyOutput.h"
#include "tools/qmfetch/Report.h"

namespace qmfetch
{
struct CFetchOutcome
{
    HRESULT hrResult = E_PENDING;
    bool bTimedOut = false;
    std::wstring sContentType;
    unsigned long long ullBytes = 0;
};

// Needs COM initialised on this thread as a single-threaded apartment.
CFetchOutcome Fetch(const std::wstring& sUrl, DWORD dwTimeoutMs, CReport& report, CBodyOutput& output);
} // namespace qmfetch
