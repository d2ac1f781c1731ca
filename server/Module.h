// Quillmarsh.dll's module: its type library, its object map and what the
// exports for class objects do. The proxy/stub of IQuillmarshOLE is merged
// into the library, so those exports ask it first.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "com/DllModule.h"
#include "registrar/Registrar.h"

class CQuillmarshModule final : public com::CDllModuleT<CQuillmarshModule>
{
public:
    static const GUID& TypeLibraryId() noexcept;
    static com::CObjectMap& GetObjectMap() noexcept;

    BOOL DllMain(DWORD dwReason, LPVOID pReserved, HINSTANCE hInstance) noexcept;
    HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept;
    HRESULT DllCanUnloadNow() noexcept;

    // The module's own replacement in every registration script run:
    // "APPID", the module's APPID in braces. The registration adds the
    // library's path and the interface definition's ids.
    HRESULT AddCommonRGSReplacements(IRegistrarReplacements* pRegistrar) noexcept;
};

extern CQuillmarshModule g_QuillmarshModule;
