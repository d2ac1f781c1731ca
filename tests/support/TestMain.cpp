// The main of the test programs: gtest's, and then, before the process ends,
// a wait for every other thread of the process to have started. Under Wine a
// process that ends while one of its threads is still starting can die of
// SIGSEGV after every test has passed: Wine faults in that thread as it
// handles the signal that ends it. gtest starts such a thread at the first
// SCOPED_TRACE of a thread, to watch for the thread's end, and a short test
// ends the process a moment later.
//
// A thread has started once the loader has run the program's TLS callback
// on it, which it does after the thread's own set-up.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstddef>

#include "common/WinResources.h"

namespace
{
// The threads that have started and not yet ended, in slots taken in turn.
// Static storage, zero before any code runs: the callback runs before any
// constructor of the program. Threads beyond the last slot are not waited for.
constexpr std::size_t kThreadSlots = 16384;
std::atomic<DWORD> g_startedThreads[kThreadSlots];
std::atomic<std::size_t> g_nSlotsTaken;

std::size_t SlotsInUse() noexcept
{
    const std::size_t nTaken = g_nSlotsTaken.load();
    return nTaken < kThreadSlots ? nTaken : kThreadSlots;
}

// How long the end of the process waits for threads that are still starting.
constexpr ULONGLONG kStartLimitMs = 10000;

void NTAPI OnThreadEvent(PVOID, DWORD dwReason, PVOID) noexcept
{
    const DWORD dwThread = ::GetCurrentThreadId();
    if (dwReason == DLL_THREAD_ATTACH)
    {
        const std::size_t nSlot = g_nSlotsTaken.fetch_add(1);
        if (nSlot < kThreadSlots)
            g_startedThreads[nSlot].store(dwThread);
    }
    else if (dwReason == DLL_THREAD_DETACH)
    {
        // A later thread may get the same id.
        for (std::size_t nSlot = 0; nSlot < SlotsInUse(); ++nSlot)
        {
            DWORD dwExpected = dwThread;
            g_startedThreads[nSlot].compare_exchange_strong(dwExpected, 0);
        }
    }
}

bool HasStarted(DWORD dwThread) noexcept
{
    const std::size_t nInUse = SlotsInUse();
    for (std::size_t nSlot = 0; nSlot < nInUse; ++nSlot)
    {
        if (g_startedThreads[nSlot].load() == dwThread)
            return true;
    }
    return nInUse == kThreadSlots;
}

// True when no other thread of the process is still starting, or when that
// cannot be told.
bool NoThreadIsStarting() noexcept
{
    // A failed snapshot is INVALID_HANDLE_VALUE, as a failed CreateFileW.
    const CUniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return true;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL bFound = ::Thread32First(snapshot.get(), &entry); bFound; bFound = ::Thread32Next(snapshot.get(), &entry))
    {
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId() && entry.th32ThreadID != ::GetCurrentThreadId() &&
            !HasStarted(entry.th32ThreadID))
            return false;
    }
    return true;
}

void WaitForStartingThreads() noexcept
{
    const ULONGLONG ullDeadline = ::GetTickCount64() + kStartLimitMs;
    while (!NoThreadIsStarting() && ::GetTickCount64() < ullDeadline)
        ::Sleep(1);
}
} // namespace

// The loader calls every pointer of this section, in name order, for each
// thread that starts or ends; the C runtime brackets them.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK g_pfnOnThreadEvent = OnThreadEvent;

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int nResult = RUN_ALL_TESTS();
    WaitForStartingThreads();
    return nResult;
}
