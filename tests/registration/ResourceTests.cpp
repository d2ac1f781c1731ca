// The resources of the built DLL, read back the way the platform reads them.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "Quillmarsh.h"
#include "QuillmarshVersion.h"
#include "RegistrationProbe.h"
#include "ScriptTexts.h"

using namespace regprobe;

namespace
{
const WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

class ResourceTest : public ::testing::Test
{
protected:
    ResourceTest() : m_hDll(::LoadLibraryExW(BuiltDllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}

    // The bytes of a resource in US English; empty when there is none.
    std::string Bytes(const wchar_t* pszType, const wchar_t* pszName) const
    {
        HRSRC hResource = ::FindResourceExW(m_hDll.get(), pszType, pszName, kUsEnglish);
        if (hResource == nullptr)
            return std::string();
        HGLOBAL hData = ::LoadResource(m_hDll.get(), hResource);
        const char* pBytes = static_cast<const char*>(::LockResource(hData));
        return std::string(pBytes, ::SizeofResource(m_hDll.get(), hResource));
    }

    CUniqueModule m_hDll;
};

std::wstring VersionString(const std::vector<BYTE>& aInfo, const wchar_t* pszName)
{
    void* pValue = nullptr;
    UINT cchValue = 0;
    const std::wstring sQuery = std::wstring(L"\\StringFileInfo\\040904B0\\") + pszName;
    if (!::VerQueryValueW(aInfo.data(), sQuery.c_str(), &pValue, &cchValue) || cchValue == 0)
        return std::wstring();
    return static_cast<const wchar_t*>(pValue);
}
} // namespace

TEST_F(ResourceTest, ScriptsAreStoredByteForByteInUsEnglish)
{
    ASSERT_TRUE(m_hDll);
    EXPECT_EQ(Bytes(L"REGISTRY", MAKEINTRESOURCEW(101)), script_texts::kAppIdScript);
    EXPECT_EQ(Bytes(L"REGISTRY", MAKEINTRESOURCEW(102)), script_texts::kClassScript);
}

TEST_F(ResourceTest, TypeLibraryDescribesTheLibraryItsInterfaceAndClass)
{
    ASSERT_TRUE(m_hDll);
    EXPECT_FALSE(Bytes(L"TYPELIB", MAKEINTRESOURCEW(1)).empty());

    CUniqueInterface<ITypeLib> pTypeLib;
    ASSERT_EQ(::LoadTypeLibEx(BuiltDllPath().c_str(), REGKIND_NONE, pTypeLib.put()), S_OK);
    TLIBATTR* pAttr = nullptr;
    ASSERT_EQ(pTypeLib.get()->GetLibAttr(&pAttr), S_OK);
    EXPECT_TRUE(::IsEqualGUID(pAttr->guid, LIBID_QuillmarshLib));
    EXPECT_EQ(pAttr->wMajorVerNum, 1);
    EXPECT_EQ(pAttr->wMinorVerNum, 0);
    EXPECT_EQ(pAttr->lcid, 0u);
    // widl makes the type library for the DLL's bitness.
#ifdef _WIN64
    EXPECT_EQ(pAttr->syskind, SYS_WIN64);
#else
    EXPECT_EQ(pAttr->syskind, SYS_WIN32);
#endif
    pTypeLib.get()->ReleaseTLibAttr(pAttr);

    CUniqueInterface<ITypeInfo> pClass;
    ASSERT_EQ(pTypeLib.get()->GetTypeInfoOfGuid(CLSID_QuillmarshOLE, pClass.put()), S_OK);
    TYPEATTR* pClassAttr = nullptr;
    ASSERT_EQ(pClass.get()->GetTypeAttr(&pClassAttr), S_OK);
    EXPECT_EQ(pClassAttr->typekind, TKIND_COCLASS);
    EXPECT_TRUE(pClassAttr->wTypeFlags & TYPEFLAG_FCANCREATE);
    pClass.get()->ReleaseTypeAttr(pClassAttr);

    CUniqueInterface<ITypeInfo> pInterface;
    ASSERT_EQ(pTypeLib.get()->GetTypeInfoOfGuid(IID_IQuillmarshOLE, pInterface.put()), S_OK);
    TYPEATTR* pInterfaceAttr = nullptr;
    ASSERT_EQ(pInterface.get()->GetTypeAttr(&pInterfaceAttr), S_OK);
    EXPECT_TRUE(pInterfaceAttr->wTypeFlags & TYPEFLAG_FDUAL);
    pInterface.get()->ReleaseTypeAttr(pInterfaceAttr);
}

TEST_F(ResourceTest, ProjectNameIsStringHundred)
{
    ASSERT_TRUE(m_hDll);
    wchar_t szName[64] = {};
    ASSERT_GT(::LoadStringW(m_hDll.get(), 100, szName, 64), 0);
    EXPECT_STREQ(szName, L"Quillmarsh");
}

TEST_F(ResourceTest, VersionBlockCarriesTheVersionAndFileNames)
{
    const std::wstring sDll = BuiltDllPath();
    DWORD dwHandle = 0;
    const DWORD cbInfo = ::GetFileVersionInfoSizeW(sDll.c_str(), &dwHandle);
    ASSERT_GT(cbInfo, 0u);
    std::vector<BYTE> aInfo(cbInfo);
    ASSERT_TRUE(::GetFileVersionInfoW(sDll.c_str(), 0, cbInfo, aInfo.data()));

    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    ASSERT_TRUE(::VerQueryValueW(aInfo.data(), L"\\", reinterpret_cast<void**>(&pFixed), &cbFixed));
    // The one version, project(... VERSION), in both forms.
    EXPECT_EQ(pFixed->dwFileVersionMS, MAKELONG(QM_VERSION_MINOR, QM_VERSION_MAJOR));
    EXPECT_EQ(pFixed->dwFileVersionLS, MAKELONG(QM_VERSION_TWEAK, QM_VERSION_PATCH));
    EXPECT_EQ(pFixed->dwProductVersionMS, MAKELONG(QM_VERSION_MINOR, QM_VERSION_MAJOR));
    EXPECT_EQ(pFixed->dwProductVersionLS, MAKELONG(QM_VERSION_TWEAK, QM_VERSION_PATCH));

    EXPECT_EQ(VersionString(aInfo, L"FileVersion"), L"" QM_VERSION_TEXT);
    EXPECT_EQ(VersionString(aInfo, L"ProductVersion"), L"" QM_VERSION_TEXT);
    EXPECT_EQ(VersionString(aInfo, L"InternalName"), L"Quillmarsh.dll");
    EXPECT_EQ(VersionString(aInfo, L"OriginalFilename"), L"Quillmarsh.dll");
}

TEST_F(ResourceTest, ManifestAsksForTheCallersRightsWithoutUiAccess)
{
    ASSERT_TRUE(m_hDll);
    const std::string sManifest = Bytes(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(2));
    ASSERT_FALSE(sManifest.empty());
    EXPECT_NE(sManifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos)
        << sManifest;
}
