// The entry point and the five exports of Quillmarsh.dll: the two the COM
// runtime calls for class objects, and the three of self-registration. The
// module and its registration do the work.
#include <windows.h>
#include <objbase.h>

#include "common/AsciiText.h"
#include "server/Module.h"
#include "server/Registration.h"

namespace
{
// "user" in any letter case, and nothing more or less.
bool IsUserCommandLine(const wchar_t* pszCmdLine) noexcept
{
    return pszCmdLine != nullptr && ascii_text::EqualsNoCase(pszCmdLine, L"user");
}

// One run of the registration: its plan, then its steps.
HRESULT RunRegistration(ERegistrationRun eRun, bool bPerUser) noexcept
{
    CRegistrationPlan plan;
    const HRESULT hr = PlanRegistration(eRun, bPerUser, plan);
    if (FAILED(hr))
        return hr;
    return RunRegistrationPlan(plan);
}
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    return g_QuillmarshModule.DllMain(dwReason, pReserved, hInstance);
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return g_QuillmarshModule.DllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow()
{
    return g_QuillmarshModule.DllCanUnloadNow();
}

STDAPI DllRegisterServer()
{
    return RunRegistration(ERegistrationRun::Register, false);
}

STDAPI DllUnregisterServer()
{
    return RunRegistration(ERegistrationRun::Unregister, false);
}

// With "user", both runs write the current user's classes. A registration
// that fails is removed again; its failure, not the removal's, is the
// result.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine)
{
    const bool bPerUser = IsUserCommandLine(pszCmdLine);
    if (!bInstall)
        return RunRegistration(ERegistrationRun::Unregister, bPerUser);
    const HRESULT hr = RunRegistration(ERegistrationRun::Register, bPerUser);
    if (FAILED(hr))
        RunRegistration(ERegistrationRun::Unregister, bPerUser);
    return hr;
}
