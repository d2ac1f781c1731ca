// The registry value "Common" names the shared folder. It is global to the
// prefix, so this program runs alone among those that write it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/WinResources.h"
#include "protocol/ProductAdmission.h"
#include "protocol/RequestDecision.h"
#include "tests/support/Bitness.h"
#include "tests/support/InstalledProducts.h"
#include "tests/support/TestPaths.h"

namespace
{
// Writes HKLM\SOFTWARE\Tavrin Toolbar value "Common" for the test's life.
class CCommonNameValue
{
public:
    explicit CCommonNameValue(const std::wstring& sName)
    {
        HKEY hKey = nullptr;
        // In the view the handler reads, the 32-bit one also from a 64-bit process.
        EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tavrin Toolbar", 0, nullptr, 0,
                                    KEY_SET_VALUE | testpaths::kProductRegistryView, nullptr, &hKey, nullptr),
                  ERROR_SUCCESS);
        m_key.reset(hKey);
        EXPECT_EQ(::RegSetValueExW(hKey, L"Common", 0, REG_SZ, reinterpret_cast<const BYTE*>(sName.c_str()),
                                   static_cast<DWORD>((sName.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    ~CCommonNameValue() { ::RegDeleteValueW(m_key.get(), L"Common"); }

private:
    CUniqueRegKey m_key;
};

TEST(AdmissionCommonName, RegistryValueNamesTheSharedFolder)
{
    CCommonNameValue value(L"Other Suite");
    CInstalledProducts other(L"Other Suite");
    other.List("A");
    EXPECT_TRUE(IsInstalledProduct(L"A/x.js"));
    // The default folder is no longer looked at.
    testpaths::WriteFileBytes(other.CommonFolder() + L"\\Tavrin Suite\\InstalledProducts.ini",
                              "[InstalledProducts]\r\ndependencies=B\r\n");
    EXPECT_FALSE(IsInstalledProduct(L"B/x.js"));
}
TEST(AdmissionCommonName, TheTraceSaysWhetherTheNameCameFromTheRegistry)
{
    CInstalledProducts products;
    const CProductListTrace byDefault = ReadProductList();
    EXPECT_EQ(L"Tavrin Suite", byDefault.sCommonName);
    EXPECT_FALSE(byDefault.bCommonNameFromRegistry);

    // The default name, but from the registry.
    CCommonNameValue value(L"Tavrin Suite");
    const CProductListTrace stored = ReadProductList();
    EXPECT_EQ(L"Tavrin Suite", stored.sCommonName);
    EXPECT_TRUE(stored.bCommonNameFromRegistry);
}

// What admission answers for product A, listed in the list the fixture wrote.
ERequestReason AdmitA()
{
    CAdmissionTrace trace;
    return AdmitProduct(L"A", FindProgramFilesFolder().value_or(L""), trace);
}

// "Common" names one folder directly under Common Files by its own name. Each
// value below leads to a list that lists A (the fixture's, or one beside the
// Common Files folder), so only the rule keeps it unread.
TEST(AdmissionCommonName, AValueThatNamesNoOneFolderUnderCommonFilesReadsNoList)
{
    CInstalledProducts products(L"Tavrin Suite");
    products.List("A");
    const std::wstring sPrivate = products.CommonFolder().substr(products.CommonFolder().rfind(L'\\') + 1);
    const testpaths::CScopedFolder outside(products.CommonFolder() + L"\\..\\" + sPrivate + L" Outside");
    testpaths::WriteFileBytes(outside.Path() + L"\\Evil\\InstalledProducts.ini", "[InstalledProducts]\r\ndependencies=A\r\n");
    testpaths::WriteFileBytes(products.CommonFolder() + L"\\InstalledProducts.ini", "[InstalledProducts]\r\ndependencies=A\r\n");
    const std::wstring sShort = testpaths::ShortName(products.CommonFolder() + L"\\Tavrin Suite");
    struct CCase
    {
        std::wstring value;
        ERequestReason reason;
    };
    std::vector<CCase> cases = {
        {L"Tavrin Suite", ERequestReason::kServed},
        {L"TAVRIN SUITE", ERequestReason::kServed},
        {L"..\\" + sPrivate + L" Outside\\Evil", ERequestReason::kBadCommonName},
        {L"Sub\\..\\Tavrin Suite", ERequestReason::kBadCommonName},
        {L"Sub/../Tavrin Suite", ERequestReason::kBadCommonName},
        {L"Tavrin Suite\\", ERequestReason::kBadCommonName},
        {L"Tavrin Suite.", ERequestReason::kBadCommonName},
        {L"Tavrin..Suite", ERequestReason::kBadCommonName},
        {L".", ERequestReason::kBadCommonName},
        {L"..", ERequestReason::kBadCommonName},
        {L"", ERequestReason::kBadCommonName},
        {L"C:Tavrin Suite", ERequestReason::kBadCommonName},
    };
    // Another name of the folder, where the volume keeps short names.
    if (!sShort.empty() && sShort != L"Tavrin Suite")
        cases.push_back({sShort, ERequestReason::kBadCommonName});
    else
        std::printf("no short name of Tavrin Suite on this volume: not tried\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testpaths::Narrow(c.value));
        CCommonNameValue value(c.value);
        EXPECT_EQ(c.reason, AdmitA());
    }
}
} // namespace
