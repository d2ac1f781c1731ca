// Benchmarks of the quillmarsh: handler under the real platform. Each run
// prints its figures; none of them passes or fails a build.
//
//   qm_bench prepare            makes the sample product (files, INI, registry)
//   qm_bench handler [--quick]  the handler against the floor of its platform calls
//   qm_bench urlmon  [--quick]  through the URL-moniker layer, against file:
//   qm_bench coldstart [--quick] a fresh process's first request, against file:
//   qm_bench memory             peak working set while serving a 64 MiB file
//   qm_bench coldstart-once file|quillmarsh|load|floor   one cold-start child
//
// Every comparison runs its two sides alternately (A B A B), in one process
// or, for the cold start, in a fresh child process each, and reports the
// median of each side and the ratio of the medians.
#include <windows.h>
#include <objbase.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/ApartmentScope.h"
#include "tools/bench/ColdStart.h"
#include "tools/bench/FloorRequest.h"
#include "tools/bench/HandlerRequest.h"
#include "tools/bench/SampleProduct.h"
#include "tools/bench/UrlmonBind.h"

namespace
{
using namespace bench;

double TicksPerMicrosecond()
{
    LARGE_INTEGER liFrequency = {};
    ::QueryPerformanceFrequency(&liFrequency);
    return static_cast<double>(liFrequency.QuadPart) / 1e6;
}

long long Now()
{
    LARGE_INTEGER liNow = {};
    ::QueryPerformanceCounter(&liNow);
    return liNow.QuadPart;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const std::size_t nMiddle = values.size() / 2;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(nMiddle);
    std::nth_element(values.begin(), middle, values.end());
    const double dUpper = *middle;
    if (values.size() % 2 != 0)
        return dUpper;
    return (*std::max_element(values.begin(), middle) + dUpper) / 2.0;
}

struct CRounds
{
    std::size_t m_nWarmUp;
    std::size_t m_nPairs;
};

// Rounds per size: enough pairs for stable medians, fewer for large files.
CRounds RoundsFor(DWORD dwSize, bool bQuick, std::size_t nSmall, std::size_t nLarge)
{
    const std::size_t nPairs = dwSize >= kMiB ? nLarge : (dwSize > kKiB ? nSmall * 3 / 4 : nSmall);
    if (bQuick)
        return {2, std::max<std::size_t>(nPairs / 10, 5)};
    return {std::max<std::size_t>(nPairs / 20, 3), nPairs};
}

// Times first() and second() alternately. Each answers the bytes it delivered, which
// must be llExpected; anything else stops the run.
template <class TFirst, class TSecond>
void RunPairs(const CRounds& rounds, long long llExpected, TFirst first, TSecond second, std::vector<double>& firstUs,
              std::vector<double>& secondUs)
{
    static const double dTicksPerUs = TicksPerMicrosecond();
    firstUs.clear();
    secondUs.clear();
    for (std::size_t nRound = 0; nRound < rounds.m_nWarmUp + rounds.m_nPairs; ++nRound)
    {
        const long long llStart = Now();
        const long long llFirst = first();
        const long long llMiddle = Now();
        const long long llSecond = second();
        const long long llEnd = Now();
        if (llFirst != llExpected || llSecond != llExpected)
            throw std::runtime_error("a request delivered the wrong number of bytes");
        if (nRound >= rounds.m_nWarmUp)
        {
            firstUs.push_back(static_cast<double>(llMiddle - llStart) / dTicksPerUs);
            secondUs.push_back(static_cast<double>(llEnd - llMiddle) / dTicksPerUs);
        }
    }
}

void PrintHeader(const char* szFirst, const char* szSecond)
{
    std::printf("  %-8s %7s %14s %14s %8s\n", "size", "pairs", szFirst, szSecond, "ratio");
}

// One row: the medians and their ratio; with a goal, whether the ratio meets it.
void PrintRow(const CSampleFile& file, const std::vector<double>& firstUs, const std::vector<double>& secondUs,
              double dGoal = 0.0)
{
    const double dFirst = Median(firstUs);
    const double dSecond = Median(secondUs);
    const double dRatio = dFirst > 0 ? dSecond / dFirst : 0.0;
    std::printf("  %-8s %7u %11.1f us %11.1f us %8.3f", file.m_szLabel, static_cast<unsigned>(firstUs.size()), dFirst,
                dSecond, dRatio);
    if (dGoal > 0.0)
        std::printf("   (goal <= %.2f: %s)", dGoal, dRatio <= dGoal ? "met" : "missed");
    std::printf("\n");
    std::fflush(stdout);
}

std::wstring RequestPath(const CSampleFile& file)
{
    return std::wstring(kProductName) + L"/" + file.m_szName;
}

void Require(bool bCondition, const char* szWhat)
{
    if (!bCondition)
        throw std::runtime_error(szWhat);
}

// Both sides deliver the file's exact bytes, and the handler reports as a
// served request does, before anything is timed.
void CheckHandlerSides(const CSampleFile& file, std::vector<unsigned char>& chunk)
{
    std::vector<unsigned char> bytes;
    Require(FloorRequest(RequestPath(file), &bytes) == file.m_dwSize && MatchesPattern(bytes, file.m_dwSize),
            "the floor request did not read the sample file");
    bytes.clear();
    CSinkCounts counts;
    Require(HandlerRequest(HandlerUrl(file), chunk.data(), kReadChunk, &bytes, &counts) == file.m_dwSize &&
                MatchesPattern(bytes, file.m_dwSize),
            "the handler did not serve the sample file (is the product prepared and admitted?)");
    Require(counts.m_nProgress == 4 && counts.m_nData == 2 && counts.m_dwLastMax == file.m_dwSize,
            "the handler's reports are not those of a served request");
}

// Where the floor's time goes: the median of each step, per size.
void PrintFloorSteps(bool bQuick)
{
    static const double dTicksPerUs = TicksPerMicrosecond();
    std::vector<std::vector<double>> medians(CFloorSteps::kStepCount);
    for (const CSampleFile& file : RequestFiles())
    {
        const CRounds rounds = RoundsFor(file.m_dwSize, bQuick, 1000, 30);
        std::vector<std::vector<double>> stepUs(CFloorSteps::kStepCount);
        for (std::size_t nRound = 0; nRound < rounds.m_nWarmUp + rounds.m_nPairs; ++nRound)
        {
            CFloorSteps steps;
            Require(FloorRequest(RequestPath(file), nullptr, &steps) == file.m_dwSize,
                    "a floor request delivered the wrong number of bytes");
            if (nRound < rounds.m_nWarmUp)
                continue;
            for (int nStep = 0; nStep < CFloorSteps::kStepCount; ++nStep)
                stepUs[nStep].push_back(static_cast<double>(steps.m_llTicks[nStep + 1] - steps.m_llTicks[nStep]) /
                                        dTicksPerUs);
        }
        for (int nStep = 0; nStep < CFloorSteps::kStepCount; ++nStep)
            medians[nStep].push_back(Median(stepUs[nStep]));
    }
    std::printf("The floor step by step (median, us):\n  %-50s", "step");
    for (const CSampleFile& file : RequestFiles())
        std::printf(" %10s", file.m_szLabel);
    std::printf("\n");
    for (int nStep = 0; nStep < CFloorSteps::kStepCount; ++nStep)
    {
        std::printf("  %-50s", CFloorSteps::Name(nStep));
        for (double dMedian : medians[nStep])
            std::printf(" %10.1f", dMedian);
        std::printf("\n");
    }
    std::fflush(stdout);
}

// What Start costs for the longest URL it copies (an unlisted product of
// 32,767 characters, refused for its path's length) and for longer ones,
// refused before any copy.
void PrintLongUrlRefusals(bool bQuick, std::vector<unsigned char>& chunk)
{
    std::printf("Start refusing long URLs (median):\n");
    for (const std::size_t nLength : {std::size_t{32767}, std::size_t{32768}, std::size_t{16} << 20})
    {
        const std::wstring sUrl = L"quillmarsh://" + std::wstring(nLength - 13, L'a');
        std::vector<double> times;
        for (int i = 0; i < (bQuick ? 5 : 50); ++i)
        {
            const long long llStart = Now();
            if (HandlerRequest(sUrl, chunk.data(), kReadChunk) != -1)
                std::printf("  a URL of %zu characters was served\n", nLength);
            times.push_back(static_cast<double>(Now() - llStart) / TicksPerMicrosecond());
        }
        std::printf("  %9zu characters  %10.1f us\n", nLength, Median(times));
    }
    std::fflush(stdout);
}

// Nothing but the required work: at most this much above the floor.
constexpr double kHandlerGoal = 1.15;

void RunHandler(bool bQuick)
{
    std::vector<unsigned char> chunk(kReadChunk);
    for (const CSampleFile& file : RequestFiles())
        CheckHandlerSides(file, chunk);

    std::printf("Handler against its floor: a new handler, Start, Read to the end into 64 KiB, release;\n"
                "the floor makes the same platform calls and one plain read into a new buffer.\n");
    PrintHeader("floor", "handler");
    std::vector<double> floorUs, handlerUs;
    for (const CSampleFile& file : RequestFiles())
    {
        const std::wstring sRequestPath = RequestPath(file);
        const std::wstring sUrl = HandlerUrl(file);
        RunPairs(
            RoundsFor(file.m_dwSize, bQuick, 4000, 100), file.m_dwSize, [&] { return FloorRequest(sRequestPath); },
            [&] { return HandlerRequest(sUrl, chunk.data(), kReadChunk); }, floorUs, handlerUs);
        PrintRow(file, floorUs, handlerUs, kHandlerGoal);
    }
    PrintFloorSteps(bQuick);
    PrintLongUrlRefusals(bQuick, chunk);
}

void RunUrlmonTable(bool bQuick, std::size_t nSmall, std::size_t nLarge, std::vector<unsigned char>& chunk)
{
    PrintHeader("file:", "quillmarsh:");
    std::vector<double> fileUs, handlerUs;
    for (const CSampleFile& file : RequestFiles())
    {
        const std::wstring sFileUrl = FileUrl(file);
        const std::wstring sHandlerUrl = HandlerUrl(file);
        RunPairs(
            RoundsFor(file.m_dwSize, bQuick, nSmall, nLarge), file.m_dwSize,
            [&] { return BindAndPull(sFileUrl, chunk.data(), kReadChunk); },
            [&] { return BindAndPull(sHandlerUrl, chunk.data(), kReadChunk); }, fileUs, handlerUs);
        PrintRow(file, fileUs, handlerUs);
    }
}

void CheckUrlmonSides(std::vector<unsigned char>& chunk)
{
    for (const CSampleFile& file : RequestFiles())
    {
        std::vector<unsigned char> bytes;
        Require(BindAndPull(FileUrl(file), chunk.data(), kReadChunk, &bytes) == file.m_dwSize &&
                    MatchesPattern(bytes, file.m_dwSize),
                "a file: bind did not deliver the sample file");
        bytes.clear();
        Require(BindAndPull(HandlerUrl(file), chunk.data(), kReadChunk, &bytes) == file.m_dwSize &&
                    MatchesPattern(bytes, file.m_dwSize),
                "a quillmarsh: bind did not deliver the sample file");
    }
}

// Both tables: with another bind held open, and with none.
void RunUrlmonTables(bool bQuick, std::vector<unsigned char>& chunk)
{
    {
        CHeldBind held;
        Require(held.Open(FileUrl(RequestFiles().back())), "the held bind did not stay open");
        std::printf("With one other bind held open for the whole run:\n");
        RunUrlmonTable(bQuick, 2000, 60, chunk);
        Require(held.IsOpen(), "the held bind stopped during the run");
    }
    std::printf("With no other bind open:\n");
    RunUrlmonTable(bQuick, 400, 30, chunk);
}

void RunUrlmon(bool bQuick)
{
    const std::wstring sServer = RegisteredServerPath();
    Require(!sServer.empty(), "Quillmarsh.dll is not registered in this prefix (scripts/bench.sh registers it)");
    std::vector<unsigned char> chunk(kReadChunk);
    std::printf("Through urlmon: asynchronous moniker bind to a stream, pulled through Read into 64 KiB.\n");
    {
        CInProcessHandler handler;
        Require(SUCCEEDED(handler.Register()), "RegisterNameSpace failed");
        CheckUrlmonSides(chunk);
        std::printf("quillmarsh: registered in-process (RegisterNameSpace, class object of the benchmark).\n");
        RunUrlmonTables(bQuick, chunk);
        std::printf("  (creation requests with an outer object, declined: %lu)\n", handler.AggregatedRequests());
    }
    // As in a browser: urlmon finds the scheme's class in the registry on
    // every bind and asks COM for its class object, which loads the DLL once.
    CheckUrlmonSides(chunk);
    std::printf("quillmarsh: as regsvr32 registered it (%ls), looked up in the registry on every bind.\n",
                sServer.c_str());
    RunUrlmonTables(bQuick, chunk);
}

// The first quillmarsh: request also finds the class in the registry and
// loads the DLL, which file: has built in: at most this many times file:.
// The floor row says how far down Wine lets it go.
constexpr double kColdStartGoal = 1.8;

void RunColdStart(bool bQuick)
{
    const std::wstring sServer = RegisteredServerPath();
    Require(!sServer.empty(), "Quillmarsh.dll is not registered in this prefix (scripts/bench.sh registers it)");
    const std::size_t nPairs = bQuick ? 5 : 31;
    std::printf("Cold start: a fresh process per request, timed from its first bind to the first complete\n"
                "1 KiB response; quillmarsh: as regsvr32 registered it (%ls).\n",
                sServer.c_str());
    PrintHeader("file:", "quillmarsh:");
    std::vector<double> fileUs, handlerUs, loadUs, floorUs;
    // One round first, not counted: the children's program and DLLs are then in the page cache.
    for (std::size_t nRound = 0; nRound < nPairs + 1; ++nRound)
    {
        const double dFile = TimeColdStepInChild(EColdStep::FileBind);
        const double dHandler = TimeColdStepInChild(EColdStep::HandlerBind);
        const double dLoad = TimeColdStepInChild(EColdStep::LoadDll);
        const double dFloor = TimeColdStepInChild(EColdStep::Floor);
        if (nRound == 0)
            continue;
        fileUs.push_back(dFile);
        handlerUs.push_back(dHandler);
        loadUs.push_back(dLoad);
        floorUs.push_back(dFloor);
    }
    PrintRow(RequestFiles().front(), fileUs, handlerUs, kColdStartGoal);
    std::printf("  of it, LoadLibraryW of the DLL alone in a fresh process: %.1f us (median)\n", Median(loadUs));
    // What no handler DLL can avoid: being loaded, and the platform calls
    // of its request, each made for the first time in the process.
    const double dFileUs = Median(fileUs);
    const double dFloorUs = Median(floorUs);
    std::printf("  floor: file: plus, in a fresh process after its first file: bind, LoadLibraryW of a DLL\n"
                "  that does nothing and the floor request's platform calls: %.1f + %.1f us, %.3f times file:\n",
                dFileUs, dFloorUs, dFileUs > 0 ? (dFileUs + dFloorUs) / dFileUs : 0.0);
    std::fflush(stdout);
}

PROCESS_MEMORY_COUNTERS MemoryNow()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

double MiB(SIZE_T cbValue)
{
    return static_cast<double>(cbValue) / kMiB;
}

double MiBDelta(SIZE_T cbAfter, SIZE_T cbBefore)
{
    return (static_cast<double>(cbAfter) - static_cast<double>(cbBefore)) / kMiB;
}

// Samples the private (pagefile) usage from a second thread: for a 32-bit
// process under Wine its peak counter only repeats the current value.
class CUsageSampler
{
public:
    CUsageSampler() : m_thread([this] { Sample(); }) {}
    ~CUsageSampler() { Stop(); }
    CUsageSampler(const CUsageSampler&) = delete;
    CUsageSampler& operator=(const CUsageSampler&) = delete;

    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    SIZE_T PeakPagefile() const { return m_cbPeakPagefile; }

private:
    void Sample()
    {
        while (!m_bStop)
        {
            const SIZE_T cbNow = MemoryNow().PagefileUsage;
            if (cbNow > m_cbPeakPagefile)
                m_cbPeakPagefile = cbNow;
            ::Sleep(1);
        }
    }

    std::atomic<bool> m_bStop{false};
    std::atomic<SIZE_T> m_cbPeakPagefile{0};
    std::thread m_thread;
};

struct CAfterLastByte
{
    PROCESS_MEMORY_COUNTERS m_counters;
};

void SampleAfterLastByte(void* pContext)
{
    static_cast<CAfterLastByte*>(pContext)->m_counters = MemoryNow();
}

void RunMemory()
{
    const CSampleFile& file = LargeFile();
    std::vector<unsigned char> chunk(kReadChunk, 1);
    // A small request first, so that the code and data of the platform calls
    // are in place before the counters are taken.
    Require(HandlerRequest(HandlerUrl(RequestFiles().front()), chunk.data(), kReadChunk) ==
                RequestFiles().front().m_dwSize,
            "the handler did not serve the small sample file");

    CUsageSampler sampler;
    ::Sleep(20);
    const PROCESS_MEMORY_COUNTERS before = MemoryNow();
    CAfterLastByte after = {};
    const long long llServed =
        HandlerRequest(HandlerUrl(file), chunk.data(), kReadChunk, nullptr, nullptr, &SampleAfterLastByte, &after);
    ::Sleep(20);
    sampler.Stop();
    const PROCESS_MEMORY_COUNTERS released = MemoryNow();
    Require(llServed == file.m_dwSize, "the handler did not serve the 64 MiB sample file");

    const double dGoal = MiB(file.m_dwSize) + 2.0;
    const double dPeakGrowth = MiBDelta(released.PeakWorkingSetSize, before.WorkingSetSize);
    std::printf("Memory: the handler alone serves a %s file into a 64 KiB buffer.\n", file.m_szLabel);
    std::printf("  working set before                  %8.1f MiB (peak so far %.1f MiB)\n",
                MiB(before.WorkingSetSize), MiB(before.PeakWorkingSetSize));
    std::printf("  peak working set, growth            %8.1f MiB  (goal <= %.1f MiB: %s)\n", dPeakGrowth, dGoal,
                dPeakGrowth <= dGoal ? "met" : "missed");
    std::printf("  pagefile usage, sampled peak growth %8.1f MiB\n",
                MiBDelta(sampler.PeakPagefile(), before.PagefileUsage));
    std::printf("  after the last byte was read:\n");
    std::printf("    working set growth                %8.1f MiB\n",
                MiBDelta(after.m_counters.WorkingSetSize, before.WorkingSetSize));
    std::printf("    pagefile usage growth             %8.1f MiB\n",
                MiBDelta(after.m_counters.PagefileUsage, before.PagefileUsage));
    std::fflush(stdout);
}

void PrintMachine()
{
    SYSTEM_INFO info = {};
    ::GetSystemInfo(&info);
    std::printf("(processors seen by the process: %lu)\n", info.dwNumberOfProcessors);
}

int Usage()
{
    std::fprintf(stderr, "usage: qm_bench prepare | handler [--quick] | urlmon [--quick] | coldstart [--quick] | "
                         "memory | coldstart-once file|quillmarsh|load|floor\n");
    return 2;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return Usage();
    const std::wstring sMode = argv[1];
    const bool bQuick = argc > 2 && std::wcscmp(argv[2], L"--quick") == 0;
    const CApartmentScope apartment;
    if (FAILED(apartment.Result()))
        return 1;
    int nExit = 0;
    try
    {
        if (sMode == L"prepare")
        {
            Prepare();
        }
        else if (sMode == L"coldstart-once")
        {
            // A child of the cold-start run: its figure on standard output, nothing else.
            if (argc < 3)
                nExit = Usage();
            else
                std::printf("%.1f\n", TimeColdStep(ColdStepFromName(argv[2])));
        }
        else
        {
            CheckPrepared();
            if (sMode == L"handler")
                RunHandler(bQuick);
            else if (sMode == L"urlmon")
                RunUrlmon(bQuick);
            else if (sMode == L"coldstart")
                RunColdStart(bQuick);
            else if (sMode == L"memory")
                RunMemory();
            else
                nExit = Usage();
            if (nExit == 0)
                PrintMachine();
        }
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "qm_bench: %s\n", error.what());
        nExit = 1;
    }
    return nExit;
}
