// The module object itself, linked into the test program: what the exports
// do not show (the registration replacements, the object map and the
// recorded instance handle), held against the type library the built DLL
// carries rather than against ids typed again here.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <urlmon.h>

#include <string>
#include <utility>
#include <vector>

#include "server/Module.h"
#include "tests/server/ServerLibrary.h"

using namespace servertest;

namespace
{
class CRecordingRegistrar final : public IRegistrarReplacements
{
public:
    HRESULT AddReplacement(const wchar_t* pszName, const wchar_t* pszValue) noexcept override
    {
        m_replacements.emplace_back(pszName, pszValue);
        return m_hrAnswer;
    }

    std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
    HRESULT m_hrAnswer = S_OK;
};

// The type library inside the built DLL, as RegisterTypeLib reads it.
CUniqueInterface<ITypeLib> DllTypeLibrary()
{
    CUniqueInterface<ITypeLib> typeLib;
    EXPECT_EQ(::LoadTypeLibEx(ServerDllPath().c_str(), REGKIND_NONE, typeLib.put()), S_OK)
        << testing::PrintToString(ServerDllPath());
    return typeLib;
}

GUID LibraryIdOf(ITypeLib* pTypeLib)
{
    TLIBATTR* pAttributes = nullptr;
    if (FAILED(pTypeLib->GetLibAttr(&pAttributes)))
        return GUID_NULL;
    const GUID libid = pAttributes->guid;
    pTypeLib->ReleaseTLibAttr(pAttributes);
    return libid;
}

// Catches a module that names a library id other than the one the DLL
// carries: registration would write, and removal look for, the wrong
// TypeLib key.
TEST(Module, IsTheProcessModuleAndNamesTheLibraryItCarries)
{
    EXPECT_EQ(com::g_pModule, &g_QuillmarshModule);
    EXPECT_TRUE(g_QuillmarshModule.IsInitialized());
    const CUniqueInterface<ITypeLib> typeLib = DllTypeLibrary();
    ASSERT_TRUE(typeLib);
    EXPECT_EQ(CQuillmarshModule::TypeLibraryId(), LibraryIdOf(typeLib.get()));
}

TEST(Module, LockAnswersTheNewCount)
{
    const LONG nBefore = g_QuillmarshModule.GetLockCount();
    EXPECT_EQ(g_QuillmarshModule.Lock(), nBefore + 1);
    EXPECT_EQ(g_QuillmarshModule.Lock(), nBefore + 2);
    EXPECT_EQ(g_QuillmarshModule.GetLockCount(), nBefore + 2);
    EXPECT_EQ(g_QuillmarshModule.DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(g_QuillmarshModule.Unlock(), nBefore + 1);
    EXPECT_EQ(g_QuillmarshModule.Unlock(), nBefore);
}

// Catches an APPID replacement that is missing, doubled, or not an id in
// the registry's own spelling (braces, upper case), which the AppID key and
// the class's AppID value would then not share. Which id it is, the
// registration tests read from the registry.
TEST(Module, RegistrationGetsTheAppIdInBraces)
{
    CRecordingRegistrar registrar;
    ASSERT_EQ(g_QuillmarshModule.AddCommonRGSReplacements(&registrar), S_OK);
    ASSERT_EQ(registrar.m_replacements.size(), 1u);
    EXPECT_EQ(registrar.m_replacements[0].first, L"APPID");
    const std::wstring& sAppId = registrar.m_replacements[0].second;
    GUID appId = GUID_NULL;
    ASSERT_EQ(::CLSIDFromString(sAppId.c_str(), &appId), NOERROR) << testing::PrintToString(sAppId);
    wchar_t szCanonical[40] = {};
    ASSERT_GT(::StringFromGUID2(appId, szCanonical, 40), 0);
    EXPECT_EQ(sAppId, szCanonical);
    EXPECT_NE(appId, GUID_NULL);

    // The registrar's failure is the result.
    registrar.m_hrAnswer = E_OUTOFMEMORY;
    EXPECT_EQ(g_QuillmarshModule.AddCommonRGSReplacements(&registrar), E_OUTOFMEMORY);
    EXPECT_EQ(g_QuillmarshModule.AddCommonRGSReplacements(nullptr), E_POINTER);
}

// Catches a map whose class is not the coclass the type library describes,
// or whose class object does not make what urlmon asks for: an aggregated
// handler whose inner object answers IInternetProtocol, and an unaggregated
// one that answers IInternetProtocolInfo.
TEST(Module, ObjectMapHoldsTheHandlerClass)
{
    std::vector<const com::CObjectMapEntry*> entries;
    for (const com::CObjectMapEntry& entry : CQuillmarshModule::GetObjectMap())
        entries.push_back(&entry);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_NE(entries[0]->pclsid, nullptr);
    const CLSID clsid = *entries[0]->pclsid;
    EXPECT_NE(entries[0]->pfnGetClassObject, nullptr);
    EXPECT_NE(entries[0]->pfnCreateInstance, nullptr);
    EXPECT_EQ(CQuillmarshModule::GetObjectMap().Find(clsid), entries[0]);
    EXPECT_EQ(CQuillmarshModule::GetObjectMap().Find(kIidQuillmarshOLE), nullptr);

    const CUniqueInterface<ITypeLib> typeLib = DllTypeLibrary();
    ASSERT_TRUE(typeLib);
    CUniqueInterface<ITypeInfo> classInfo;
    ASSERT_EQ(typeLib.get()->GetTypeInfoOfGuid(clsid, classInfo.put()), S_OK) << "not in the type library";
    TYPEATTR* pAttributes = nullptr;
    ASSERT_EQ(classInfo.get()->GetTypeAttr(&pAttributes), S_OK);
    const TYPEKIND kind = pAttributes->typekind;
    classInfo.get()->ReleaseTypeAttr(pAttributes);
    EXPECT_EQ(kind, TKIND_COCLASS);

    CUniqueInterface<IClassFactory> factory;
    ASSERT_EQ(g_QuillmarshModule.DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.put())),
              S_OK);
    CTestOuter outer;
    CUniqueInterface<IUnknown> inner;
    ASSERT_EQ(factory.get()->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(inner.put())), S_OK);
    outer.m_pInner = inner.get();
    CUniqueInterface<IInternetProtocol> protocol;
    EXPECT_EQ(inner.get()->QueryInterface(IID_IInternetProtocol, reinterpret_cast<void**>(protocol.put())), S_OK);
    protocol.reset();
    outer.m_pInner = nullptr;
    inner.reset();
    CUniqueInterface<IInternetProtocolInfo> info;
    EXPECT_EQ(factory.get()->CreateInstance(nullptr, IID_IInternetProtocolInfo, reinterpret_cast<void**>(info.put())),
              S_OK);
}

TEST(Module, EntryPointRecordsTheInstanceHandle)
{
    const HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    EXPECT_EQ(g_QuillmarshModule.DllMain(DLL_PROCESS_ATTACH, nullptr, hInstance), TRUE);
    EXPECT_EQ(g_QuillmarshModule.GetModuleInstance(), hInstance);
    for (DWORD dwReason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH})
        EXPECT_EQ(g_QuillmarshModule.DllMain(dwReason, nullptr, nullptr), TRUE);
    EXPECT_EQ(g_QuillmarshModule.GetModuleInstance(), hInstance) << "only the process attach records it";
}
} // namespace
