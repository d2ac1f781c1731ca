// The registration of Quillmarsh.dll behind DllRegisterServer,
// DllUnregisterServer and DllInstall: the plan of one run, worked out by the
// export before anything is written, and the steps that carry it out.
#pragma once

#include <windows.h>

#include <string>

enum class ERegistrationRun
{
    Register,
    Unregister,
};

// What one run registers or removes, and where. Every step reads it and
// nothing else decides where a key goes.
struct CRegistrationPlan
{
    ERegistrationRun m_eRun = ERegistrationRun::Register;
    // The current user's classes instead of the machine's (DllInstall with
    // "user"), for this run alone.
    bool m_bPerUser = false;
    // The hive whose Software\Classes the run writes: HKEY_LOCAL_MACHINE, or
    // HKEY_CURRENT_USER per user.
    HKEY m_hClassesHive = HKEY_LOCAL_MACHINE;
    // This process's registry view, and the other bitness's, which a 32-bit
    // process on 32-bit Windows does not have.
    REGSAM m_samOwnView = 0;
    REGSAM m_samOtherView = 0;
    bool m_bHasOtherView = false;
    // Unregistering only: the other bitness's class is still registered in
    // the other view, under a class key of that view's own. Both bitnesses
    // register the same class side by side, and keys that both views share
    // serve both, so the run then removes only this view's own keys.
    bool m_bOtherViewClassRegistered = false;
    // The library's full path, shorter than 260 characters.
    std::wstring m_sModulePath;
};

// The plan of a run of bPerUser's classes, with all it reads read before
// the first write: a failure here writes nothing.
HRESULT PlanRegistration(ERegistrationRun eRun, bool bPerUser, CRegistrationPlan& plan) noexcept;

// Carries out the plan's run step by step, from the table of steps in
// Registration.cpp: the APPID script, the class script, the type library,
// the proxy/stub. Stops at the first failure and returns it, undoing
// nothing.
HRESULT RunRegistrationPlan(const CRegistrationPlan& plan) noexcept;
