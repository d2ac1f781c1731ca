/* The merged proxy/stub: widl's proxy file (Quillmarsh_p.c) and dlldata.c,
   generated in the build tree, reached through the RPC runtime. */
#include <windows.h>
#include <rpcproxy.h>

#include "Quillmarsh.h"
#include "server/ProxyStub.h"

/* Defined by dlldata.c: the list of proxy files and the one factory whose
   count tells whether a proxy or stub is still alive. */
extern const ProxyFileInfo* aProxyFileList[];
extern CStdPSFactoryBuffer gPFactory;

static HINSTANCE g_hProxyStubInstance;
/* Whether the factory was ever asked for. Until it is, nothing of the RPC
   runtime's is alive, and neither a request nor an unload check loads it. */
static volatile LONG g_bFactoryAskedFor;

void ProxyStubAttach(HINSTANCE hInstance)
{
    g_hProxyStubInstance = hInstance;
}

HRESULT ProxyStubGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    /* Its one class id is the interface's, the only one the RPC runtime would
       answer for here; the handler's class is left to the module. */
    if (!IsEqualCLSID(rclsid, &IID_IQuillmarshOLE))
    {
        if (ppv != NULL)
            *ppv = NULL;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    InterlockedExchange(&g_bFactoryAskedFor, TRUE);
    return NdrDllGetClassObject(rclsid, riid, ppv, aProxyFileList, &IID_IQuillmarshOLE, &gPFactory);
}

HRESULT ProxyStubCanUnloadNow(void)
{
    if (!InterlockedCompareExchange(&g_bFactoryAskedFor, FALSE, FALSE))
        return S_OK;
    return NdrDllCanUnloadNow(&gPFactory);
}

HRESULT RegisterProxyStub(void)
{
    return NdrDllRegisterProxy(g_hProxyStubInstance, aProxyFileList, &IID_IQuillmarshOLE);
}

HRESULT UnregisterProxyStub(void)
{
    return NdrDllUnregisterProxy(g_hProxyStubInstance, aProxyFileList, &IID_IQuillmarshOLE);
}
