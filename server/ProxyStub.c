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

void ProxyStubAttach(HINSTANCE hInstance)
{
    g_hProxyStubInstance = hInstance;
}

HRESULT ProxyStubGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    return NdrDllGetClassObject(rclsid, riid, ppv, aProxyFileList, &IID_IQuillmarshOLE, &gPFactory);
}

HRESULT ProxyStubCanUnloadNow(void)
{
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
