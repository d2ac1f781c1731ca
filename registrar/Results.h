// The result codes of registration: a registry call's status as a result,
// and the one wrapper for a body that must let no exception out.
#pragma once

#include <windows.h>

#include <new>

inline HRESULT Win32Result(LSTATUS lStatus) noexcept
{
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(lStatus));
}

// Runs body and returns its result: an allocation failure becomes
// E_OUTOFMEMORY, anything else thrown E_UNEXPECTED.
template <class TBody>
HRESULT ResultOf(TBody body) noexcept
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}
