// The module object itself, linked into the test program: what the exports
// do not show (the registration replacements, the object map and the
// recorded instance handle).
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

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

TEST(Module, IsTheProcessModuleAndInitialised)
{
    EXPECT_EQ(com::g_pAtlModule, &g_QuillmarshModule);
    EXPECT_TRUE(g_QuillmarshModule.IsInitialized());
    EXPECT_EQ(g_QuillmarshModule.GetLibId(), kLibidQuillmarshLib);
    EXPECT_EQ(CQuillmarshModule::TypeLibraryId(), kLibidQuillmarshLib);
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

TEST(Module, RegistrationGetsTheAppIdInBraces)
{
    CRecordingRegistrar registrar;
    ASSERT_EQ(g_QuillmarshModule.AddCommonRGSReplacements(&registrar), S_OK);
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"APPID", L"{A9C04E6B-3F72-4D1A-B58E-2C6F0D93B714}"}};
    EXPECT_EQ(registrar.m_replacements, expected);

    // The registrar's failure is the result.
    registrar.m_hrAnswer = E_OUTOFMEMORY;
    EXPECT_EQ(g_QuillmarshModule.AddCommonRGSReplacements(&registrar), E_OUTOFMEMORY);
    EXPECT_EQ(g_QuillmarshModule.AddCommonRGSReplacements(nullptr), E_POINTER);
}

TEST(Module, ObjectMapHoldsTheHandlerClass)
{
    std::vector<const com::CObjectMapEntry*> entries;
    for (const com::CObjectMapEntry& entry : CQuillmarshModule::GetObjectMap())
        entries.push_back(&entry);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_NE(entries[0]->pclsid, nullptr);
    EXPECT_EQ(*entries[0]->pclsid, kClsidQuillmarshOLE);
    EXPECT_NE(entries[0]->pfnGetClassObject, nullptr);
    EXPECT_NE(entries[0]->pfnCreateInstance, nullptr);
    EXPECT_EQ(CQuillmarshModule::GetObjectMap().Find(kClsidQuillmarshOLE), entries[0]);
    EXPECT_EQ(CQuillmarshModule::GetObjectMap().Find(kIidQuillmarshOLE), nullptr);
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
