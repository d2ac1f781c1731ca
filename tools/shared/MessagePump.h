// Waiting for an asynchronous bind: the URL-moniker layer delivers its
// notifications through the thread's messages.
#pragma once

#include <windows.h>

namespace tools
{
// Runs the thread's message loop until isDone() answers true; false when
// dwWaitMs passed first.
template <class TPredicate>
bool PumpUntil(TPredicate isDone, DWORD dwWaitMs)
{
    const ULONGLONG ullDeadline = ::GetTickCount64() + dwWaitMs;
    while (!isDone())
    {
        MSG msg;
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            continue;
        }
        const ULONGLONG ullNow = ::GetTickCount64();
        if (ullNow >= ullDeadline)
            return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(ullDeadline - ullNow), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
    }
    return true;
}
} // namespace tools
