// What a LOG_LINE costs: with both switches off (as shipped) it should be the
// facility's first-use check and two boolean reads; with the file sink on it
// is one open, write and close of the log file. Prints figures; no targets.
#include <windows.h>

#include <cstdio>
#include <string>

#include "diagnostics/Logger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LogFacilityTestSeam.h"

namespace
{
double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& stop)
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

template <typename TBody>
double NanosecondsPerCall(long nCalls, TBody body)
{
    LARGE_INTEGER start, stop;
    ::QueryPerformanceCounter(&start);
    for (long i = 0; i < nCalls; ++i)
        body(i);
    ::QueryPerformanceCounter(&stop);
    return Seconds(start, stop) * 1e9 / static_cast<double>(nCalls);
}

volatile long g_nSink = 0;
} // namespace

int wmain()
{
    const std::wstring sValue = L"C:\\Program Files\\Common Files\\Tavrin";
    const long nOff = 20000000;
    LOG_LINE(DEBUG_LOG_LEVEL, L"first use");

    const double dEmpty = NanosecondsPerCall(nOff, [](long i) { g_nSink = g_nSink + i; });
    const double dOffPlain = NanosecondsPerCall(nOff, [](long i) {
        LOG_LINE(DEBUG_LOG_LEVEL, L"CINIReader::GetText - start");
        g_nSink = g_nSink + i;
    });
    const double dOffValue = NanosecondsPerCall(nOff, [&sValue](long i) {
        LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::GetCommonName()", sValue);
        g_nSink = g_nSink + i;
    });
    std::printf("switches off, loop alone:          %7.2f ns per pass\n", dEmpty);
    std::printf("switches off, LOG_LINE no value:   %7.2f ns per pass\n", dOffPlain);
    std::printf("switches off, LOG_LINE with value: %7.2f ns per pass\n", dOffValue);

    const long nFile = 2000;
    double dFile = 0;
    {
        CLogCapture capture;
        dFile = NanosecondsPerCall(nFile, [&sValue](long i) {
            LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::GetCommonName()", sValue);
            g_nSink = g_nSink + i;
        });
    }
    std::printf("file sink on, LOG_LINE with value: %7.1f us per record (%ld records)\n", dFile / 1000, nFile);
    return 0;
}
