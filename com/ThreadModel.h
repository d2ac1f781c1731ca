// Reference counting by thread model, and the critical section the layer
// locks with.
#pragma once

#include <windows.h>

#include "common/LastError.h"
#include "common/WinResources.h"

namespace com
{
// Reference counts of objects used on one thread: plain arithmetic.
class CComSingleThreadModel
{
public:
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(++(*p)); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(--(*p)); }
};

// Reference counts of objects shared between apartments: interlocked.
class CComMultiThreadModel
{
public:
    static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(::InterlockedIncrement(p)); }
    static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(::InterlockedDecrement(p)); }
};

// A critical section whose initialisation can fail and is reported; deleted
// by its owner when initialised.
class CComCriticalSection
{
public:
    CComCriticalSection() noexcept = default;
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;

    HRESULT Init() noexcept
    {
        if (m_pOwner)
            return S_OK;
        if (!::InitializeCriticalSectionEx(&m_section, 0, 0))
            return LastErrorResult(E_OUTOFMEMORY);
        m_pOwner.reset(&m_section);
        return S_OK;
    }

    void Lock() noexcept { ::EnterCriticalSection(&m_section); }
    void Unlock() noexcept { ::LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section{};
    // Declared after the section: deletes it before its storage goes.
    CUniqueCriticalSection m_pOwner;
};

// Holds a critical section for one scope.
class CComCritSecLock
{
public:
    explicit CComCritSecLock(CComCriticalSection& section) noexcept : m_section(section) { m_section.Lock(); }
    ~CComCritSecLock() { m_section.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    CComCriticalSection& m_section;
};
} // namespace com
