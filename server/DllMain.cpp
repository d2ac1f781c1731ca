// The entry point and the exports the COM runtime calls; the module does
// the work.
#include <windows.h>
#include <objbase.h>

#include "server/Module.h"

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
