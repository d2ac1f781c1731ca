// CRegistry::GetCommonName on the prefix-wide value HKLM\SOFTWARE\Tavrin
// Toolbar "Common", which other test programs write too: this program holds
// their common resource lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "common/WinResources.h"
#include "config/Registry.h"
#include "tests/support/Bitness.h"
#include "tests/support/LogCapture.h"

namespace
{
const wchar_t kToolbarKey[] = L"SOFTWARE\\Tavrin Toolbar";

// Gives the test the value "Common" of its choice (or none) and puts back
// what was there before.
class CCommonValue
{
public:
    CCommonValue()
    {
        // In the view the handler reads, the 32-bit one also from a 64-bit process.
        const LONG lCreate = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kToolbarKey, 0, nullptr, 0,
                                               KEY_ALL_ACCESS | testpaths::kProductRegistryView, nullptr,
                                               m_hKey.put(), nullptr);
        if (lCreate != ERROR_SUCCESS)
        {
            m_hKey.release();
            ADD_FAILURE() << "cannot create the toolbar key: " << lCreate;
            return;
        }
        DWORD dwSize = 0;
        if (::RegQueryValueExW(m_hKey.get(), L"Common", nullptr, &m_dwType, nullptr, &dwSize) == ERROR_SUCCESS)
        {
            m_data.resize(dwSize);
            m_bHadValue = ::RegQueryValueExW(m_hKey.get(), L"Common", nullptr, &m_dwType, m_data.data(),
                                             &dwSize) == ERROR_SUCCESS;
            m_data.resize(dwSize);
        }
    }

    ~CCommonValue()
    {
        if (m_bHadValue)
            ::RegSetValueExW(m_hKey.get(), L"Common", 0, m_dwType, m_data.data(), static_cast<DWORD>(m_data.size()));
        else
            ::RegDeleteValueW(m_hKey.get(), L"Common");
    }

    CCommonValue(const CCommonValue&) = delete;
    CCommonValue& operator=(const CCommonValue&) = delete;

    void SetBytes(DWORD dwType, const void* pData, DWORD dwSize)
    {
        ASSERT_EQ(::RegSetValueExW(m_hKey.get(), L"Common", 0, dwType, static_cast<const BYTE*>(pData), dwSize),
                  ERROR_SUCCESS);
    }

    // The name and its terminating NUL.
    void Set(const std::wstring& sName, DWORD dwType = REG_SZ)
    {
        SetBytes(dwType, sName.c_str(), static_cast<DWORD>((sName.size() + 1) * sizeof(wchar_t)));
    }

    void Remove() { ::RegDeleteValueW(m_hKey.get(), L"Common"); }

private:
    CUniqueRegKey m_hKey;
    bool m_bHadValue = false;
    DWORD m_dwType = REG_NONE;
    std::vector<BYTE> m_data;
};
} // namespace

TEST(GetCommonName, AnswersTheStoredNameExactlyOrTheDefault)
{
    CCommonValue value;
    value.Remove();
    EXPECT_EQ(CRegistry::GetCommonName(), L"Tavrin Suite");

    for (const std::wstring& sName : {std::wstring(L" Mixed Case Name "), std::wstring(L"Shared\\"),
                                      std::wstring(L"")})
    {
        value.Set(sName);
        EXPECT_EQ(CRegistry::GetCommonName(), sName);
    }
    value.Set(L"%ProgramFiles%", REG_EXPAND_SZ);
    EXPECT_EQ(CRegistry::GetCommonName(), L"%ProgramFiles%");
    // Unreadable as a name: the default.
    const DWORD dwNumber = 7;
    value.SetBytes(REG_DWORD, &dwNumber, sizeof(dwNumber));
    EXPECT_EQ(CRegistry::GetCommonName(), L"Tavrin Suite");
}

TEST(GetCommonName, DefaultNameFollowsTheDiagnosticsOfTheFailedRead)
{
    CCommonValue value;
    value.Remove();
    const CLogCapture capture;
    EXPECT_EQ(CRegistry::GetCommonName(), L"Tavrin Suite");
    const std::vector<std::wstring> expected = {
        L"CRegistry::Init - created path: SOFTWARE\\Tavrin Toolbar",
        L"CRegistry::getValue(...), for key: Common",
        L"CRegistry::getValue(...), QueryStringValue error: 2",
        L"CRegistry::GetCommonName(): Tavrin Suite",
    };
    EXPECT_EQ(capture.Records(), expected);
}
