// The module's registration: the APPID script, the class scripts of the
// object map and the type library, forwards or backwards. The proxy/stub is
// the exports' own step.
#pragma once

#include <windows.h>

#include "common/WinResources.h"

HRESULT RegisterModule() noexcept;

// What an unregistration removes. Both bitnesses of the library register the
// same class side by side, each in its own registry view; keys that both
// views share serve both, so while the other bitness's class is still
// registered (under the same root: the machine's or the user's classes) only
// this bitness's own keys go.
enum class EUnregisterScope
{
    Everything,
    OwnViewOnly,
};
HRESULT FindUnregisterScope(EUnregisterScope& eScope) noexcept;
HRESULT UnregisterModule(EUnregisterScope eScope) noexcept;

// The proxy/stub's keys of this view alone, for EUnregisterScope::OwnViewOnly:
// its class and its interface key, where they are not shared.
HRESULT UnregisterOwnViewProxyStub() noexcept;

// The object map's registration function for CQuillmarshOLE: its class
// script.
HRESULT UpdateRegistryQuillmarshOLE(BOOL bRegister) noexcept;

// Registration goes to the current user's classes for the length of this
// scope when asked to, so that a later call in the same process is
// machine-wide again.
class CPerUserRegistration
{
public:
    explicit CPerUserRegistration(bool bPerUser) noexcept;
    ~CPerUserRegistration();
    CPerUserRegistration(const CPerUserRegistration&) = delete;
    CPerUserRegistration& operator=(const CPerUserRegistration&) = delete;

private:
    bool m_bPrevious;
};

// While a per-user registration is in force, HKEY_CLASSES_ROOT stands for the
// current user's classes for the length of this scope: the RPC runtime
// writes the proxy/stub under HKCR, and a user who cannot write the machine's
// classes must still register. The override is the process's, not the
// thread's, so the scope is kept to that one call. Machine-wide, it does
// nothing.
class CClassesRootOverride
{
public:
    CClassesRootOverride() noexcept;
    ~CClassesRootOverride();
    CClassesRootOverride(const CClassesRootOverride&) = delete;
    CClassesRootOverride& operator=(const CClassesRootOverride&) = delete;

    // S_OK, or why the user's classes could not stand in: write nothing then.
    HRESULT Result() const noexcept { return m_hr; }

private:
    CUniqueRegKey m_hUserClasses;
    HRESULT m_hr = S_OK;
    bool m_bOverridden = false;
};
