// The calling thread in a COM apartment for one scope: entered at
// construction, left at the end only when it was entered.
#pragma once

#include <windows.h>
#include <objbase.h>

class CApartmentScope
{
public:
    explicit CApartmentScope(DWORD dwCoInit = COINIT_APARTMENTTHREADED) noexcept
        : m_hr(::CoInitializeEx(nullptr, dwCoInit))
    {
    }
    ~CApartmentScope()
    {
        if (SUCCEEDED(m_hr))
            ::CoUninitialize();
    }
    CApartmentScope(const CApartmentScope&) = delete;
    CApartmentScope& operator=(const CApartmentScope&) = delete;

    // S_OK, S_FALSE when the thread was in this apartment already, or why it
    // could not enter.
    HRESULT Result() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};
