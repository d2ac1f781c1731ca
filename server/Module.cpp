#include "server/Module.h"

#include "Quillmarsh.h"
#include "protocol/QuillmarshOLE.h"
#include "server/ClassFactory.h"
#include "server/ProxyStub.h"
#include "server/Registration.h"

namespace
{
const wchar_t kAppId[] = L"{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}";

CObjectMapEntry g_ObjectMapEntries[] = {
    {&CLSID_QuillmarshOLE, &UpdateRegistryQuillmarshOLE,
     &CQuillmarshOLE::ClassFactoryCreatorClass::CreateInstance<InstanceCreatorFunc>,
     &CQuillmarshOLE::CreatorClass::CreateInstance, nullptr},
};

// Defined before the module, so destroyed after it: the class objects go
// last at unload.
CObjectMap g_ObjectMap(g_ObjectMapEntries);
} // namespace

CQuillmarshModule g_QuillmarshModule;

CObjectMap::~CObjectMap()
{
    for (CObjectMapEntry& entry : *this)
    {
        if (IUnknown* pClassObject = entry.pCF.exchange(nullptr))
            pClassObject->Release();
    }
}

CObjectMapEntry* CObjectMap::Find(REFCLSID rclsid) const noexcept
{
    for (CObjectMapEntry& entry : *this)
    {
        if (entry.pclsid != nullptr && ::IsEqualCLSID(rclsid, *entry.pclsid))
            return &entry;
    }
    return nullptr;
}

const GUID& CQuillmarshModule::TypeLibraryId() noexcept
{
    return LIBID_QuillmarshLib;
}

const wchar_t* CQuillmarshModule::GetAppId() noexcept
{
    return kAppId;
}

CObjectMap& CQuillmarshModule::GetObjectMap() noexcept
{
    return g_ObjectMap;
}

BOOL CQuillmarshModule::DllMain(DWORD dwReason, LPVOID pReserved, HINSTANCE hInstance) noexcept
{
    if (dwReason == DLL_PROCESS_ATTACH)
        ProxyStubAttach(hInstance);
    return CAtlDllModuleT::DllMain(dwReason, pReserved, hInstance);
}

HRESULT CQuillmarshModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept
{
    // The RPC runtime writes through the out pointer before anything else.
    if (ppv == nullptr)
        return E_POINTER;
    if (ProxyStubGetClassObject(rclsid, riid, ppv) == S_OK)
        return S_OK;
    return CAtlDllModuleT::DllGetClassObject(rclsid, riid, ppv);
}

HRESULT CQuillmarshModule::DllCanUnloadNow() noexcept
{
    const HRESULT hr = ProxyStubCanUnloadNow();
    if (hr != S_OK)
        return hr;
    return CAtlDllModuleT::DllCanUnloadNow();
}
