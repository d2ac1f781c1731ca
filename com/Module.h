// The base of a module object: the lock count that tells whether the
// library may unload, and the lock that serialises the first making of the
// module's shared objects.
#pragma once

#include <windows.h>

#include "com/ThreadModel.h"

namespace com
{
// The one instance registers itself in g_pModule; objects lock it while
// they live so that DllCanUnloadNow can tell. Without a module (a program
// that uses the layer for objects of its own) nothing is counted. Not
// polymorphic: the module is a static object or a test's local, never
// deleted through this base, and nothing overrides its count.
class CModule
{
public:
    CModule() noexcept;
    ~CModule();
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    LONG Lock() noexcept { return ::InterlockedIncrement(&m_nLockCnt); }
    LONG Unlock() noexcept { return ::InterlockedDecrement(&m_nLockCnt); }
    LONG GetLockCount() noexcept { return ::InterlockedCompareExchange(&m_nLockCnt, 0, 0); }

    // False when a lock could not be made at load: the entry point then
    // refuses the load.
    bool IsInitialized() const noexcept { return !m_bInitFailed; }

protected:
    LONG m_nLockCnt = 0;
    bool m_bInitFailed = false;
    // Serialises the first making of the class objects.
    CComCriticalSection m_csStaticDataInit;
};

extern CModule* g_pModule;

inline void ModuleLock() noexcept
{
    if (g_pModule != nullptr)
        g_pModule->Lock();
}

inline void ModuleUnlock() noexcept
{
    if (g_pModule != nullptr)
        g_pModule->Unlock();
}
} // namespace com
