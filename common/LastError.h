// The thread's last error as a failure result, for the platform calls that
// report their failure that way.
#pragma once

#include <windows.h>

// A call that failed without setting a last error still fails, with
// hrWithoutError.
inline HRESULT LastErrorResult(HRESULT hrWithoutError = E_FAIL) noexcept
{
    const DWORD dwError = ::GetLastError();
    return dwError != ERROR_SUCCESS ? HRESULT_FROM_WIN32(dwError) : hrWithoutError;
}
