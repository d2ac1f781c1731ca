/* The merged proxy/stub of IQuillmarshOLE, as plain C functions: the RPC
   runtime's proxy header is C only. The class id of the proxy/stub's
   factory is the interface id of IQuillmarshOLE. */
#pragma once

#include <windows.h>
#include <unknwn.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records the library's instance handle; the entry point calls it at attach. */
void ProxyStubAttach(HINSTANCE hInstance);

/* S_OK with the proxy/stub's factory when rclsid is its class id. */
HRESULT ProxyStubGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

/* S_OK while no proxy or stub made by the factory is alive. */
HRESULT ProxyStubCanUnloadNow(void);

/* Writes, and removes, the interface's registry entries and its
   proxy/stub class with this library as its in-process server, under
   HKEY_CLASSES_ROOT: the RPC runtime takes no other root, so a per-user
   registration overrides that key around the call. */
HRESULT RegisterProxyStub(void);
HRESULT UnregisterProxyStub(void);

#ifdef __cplusplus
}
#endif
