// The entry point and the five exports of Quillmarsh.dll: the two the COM
// runtime calls for class objects, and the three of self-registration. The
// module and its registration do the work.
#include <windows.h>
#include <objbase.h>

#include "common/AsciiText.h"
#include "server/Module.h"
#include "server/ProxyStub.h"
#include "server/Registration.h"

namespace
{
// "user" in any letter case, and nothing more or less.
bool IsUserCommandLine(const wchar_t* pszCmdLine) noexcept
{
    return pszCmdLine != nullptr && ascii_text::EqualsNoCase(pszCmdLine, L"user");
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
    const HRESULT hr = RegisterModule();
    if (FAILED(hr))
        return hr;
    // The proxy/stub goes where the scripts went.
    const CClassesRootOverride classesRoot;
    if (FAILED(classesRoot.Result()))
        return classesRoot.Result();
    return RegisterProxyStub();
}

STDAPI DllUnregisterServer()
{
    // Decided before anything goes: while the other bitness's class is
    // registered in the other view, the keys both views share stay for it.
    EUnregisterScope eScope = EUnregisterScope::Everything;
    HRESULT hr = FindUnregisterScope(eScope);
    if (SUCCEEDED(hr))
        hr = UnregisterModule(eScope);
    if (FAILED(hr))
        return hr;
    if (eScope == EUnregisterScope::OwnViewOnly)
        return UnregisterOwnViewProxyStub();
    const CClassesRootOverride classesRoot;
    if (FAILED(classesRoot.Result()))
        return classesRoot.Result();
    // Registered first so that the unregistration finds every entry it
    // removes, whatever state an earlier run left.
    hr = RegisterProxyStub();
    if (FAILED(hr))
        return hr;
    return UnregisterProxyStub();
}

STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine)
{
    CPerUserRegistration perUser(IsUserCommandLine(pszCmdLine));
    if (!bInstall)
        return DllUnregisterServer();
    const HRESULT hr = DllRegisterServer();
    if (FAILED(hr))
        DllUnregisterServer();
    return hr;
}
