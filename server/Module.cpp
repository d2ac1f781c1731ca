#include "server/Module.h"

#include "Quillmarsh.h"
#include "com/ClassFactory.h"
#include "protocol/QuillmarshOLE.h"
#include "server/ProxyStub.h"

namespace
{
const wchar_t kAppId[] = L"{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}";

com::CObjectMapEntry g_ObjectMapEntries[] = {
    {&CLSID_QuillmarshOLE, &CQuillmarshOLE::ClassFactoryCreatorClass::CreateInstance<com::InstanceCreatorFunc>,
     &CQuillmarshOLE::CreatorClass::CreateInstance, nullptr},
};

// Defined before the module, so destroyed after it: the class objects go
// last at unload.
com::CObjectMap g_ObjectMap(g_ObjectMapEntries);
} // namespace

CQuillmarshModule g_QuillmarshModule;

const GUID& CQuillmarshModule::TypeLibraryId() noexcept
{
    return LIBID_QuillmarshLib;
}

com::CObjectMap& CQuillmarshModule::GetObjectMap() noexcept
{
    return g_ObjectMap;
}

BOOL CQuillmarshModule::DllMain(DWORD dwReason, LPVOID pReserved, HINSTANCE hInstance) noexcept
{
    if (dwReason == DLL_PROCESS_ATTACH)
        ProxyStubAttach(hInstance);
    return CDllModuleT::DllMain(dwReason, pReserved, hInstance);
}

HRESULT CQuillmarshModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept
{
    // The RPC runtime writes through the out pointer before anything else.
    if (ppv == nullptr)
        return E_POINTER;
    if (ProxyStubGetClassObject(rclsid, riid, ppv) == S_OK)
        return S_OK;
    return CDllModuleT::DllGetClassObject(rclsid, riid, ppv);
}

HRESULT CQuillmarshModule::DllCanUnloadNow() noexcept
{
    const HRESULT hr = ProxyStubCanUnloadNow();
    if (hr != S_OK)
        return hr;
    return CDllModuleT::DllCanUnloadNow();
}

HRESULT CQuillmarshModule::AddCommonRGSReplacements(IRegistrarReplacements* pRegistrar) noexcept
{
    if (pRegistrar == nullptr)
        return E_POINTER;
    return pRegistrar->AddReplacement(L"APPID", kAppId);
}
