// The module's registration: the APPID script, the class scripts of the
// object map and the type library, forwards or backwards. The proxy/stub is
// the exports' own step.
#pragma once

#include <windows.h>

#include "common/WinResources.h"

HRESULT RegisterModule() noexcept;
HRESULT UnregisterModule() noexcept;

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
