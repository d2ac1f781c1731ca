// The module's registration: the APPID script, the class scripts of the
// object map and the type library, forwards or backwards. The proxy/stub is
// the exports' own step.
#pragma once

#include <windows.h>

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
