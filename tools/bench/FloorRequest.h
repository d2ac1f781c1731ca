// The floor of one request: the platform calls a request cannot do without,
// made directly and in the handler's order, and one plain read of the file
// into a new buffer of its size. Nothing is kept between calls.
#pragma once

#include <string>
#include <vector>

namespace bench
{
// Performance-counter readings at the start and after each step of a floor
// request, for the step-by-step table.
struct CFloorSteps
{
    enum EStep
    {
        kShellFolder,
        kRegistry,
        kEnvironment,
        kIniFile,
        kProductFolder,
        kFileRead,
        kStepCount
    };
    static const char* Name(int nStep);
    long long m_llTicks[kStepCount + 1] = {};
};

// Answers the number of bytes read, or -1 when the request would be refused
// or the file cannot be read. With pCopy, the bytes are appended to it (for
// the check before timing); with pSteps, the steps are timed.
long long FloorRequest(const std::wstring& sRequestPath, std::vector<unsigned char>* pCopy = nullptr,
                       CFloorSteps* pSteps = nullptr);
} // namespace bench
