/* A DLL that does nothing, linked without the C run-time's start-up code:
 * what loading a DLL costs a fresh process before any of the DLL's own
 * start-up runs, the cold start's floor. */
#include <windows.h>

BOOL WINAPI DllMainCRTStartup(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved)
{
    (void)hInstance;
    (void)dwReason;
    (void)pReserved;
    return TRUE;
}
