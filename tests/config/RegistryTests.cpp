// CRegistry and the shared folder's location on the real registry of the test
// prefix (HKLM, in the 32-bit view, as the library reads it also in a 64-bit
// process) and on this process's real environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/WinResources.h"
#include "config/Registry.h"
#include "tests/support/Bitness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestPaths.h"

namespace
{
const std::wstring kDefault = L"<default>";

// A key HKLM\SOFTWARE\<name> of the test's own, deleted with all it holds,
// in the view the library reads unless samView selects another.
class CTestKey
{
public:
    explicit CTestKey(std::wstring sName, REGSAM samView = testpaths::kProductRegistryView) : m_sName(std::move(sName)), m_samView(samView)
    {
        const LONG lCreate = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + m_sName).c_str(), 0, nullptr, 0,
                                               KEY_ALL_ACCESS | m_samView, nullptr, m_hKey.put(), nullptr);
        if (lCreate != ERROR_SUCCESS)
        {
            m_hKey.release();
            ADD_FAILURE() << "cannot create HKLM\\SOFTWARE\\" << testpaths::Narrow(m_sName) << ": " << lCreate;
        }
    }

    ~CTestKey()
    {
        m_hKey.reset();
        CUniqueRegKey hSoftware;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | m_samView, hSoftware.put()) ==
            ERROR_SUCCESS)
        {
            ::RegDeleteTreeW(hSoftware.get(), m_sName.c_str());
            ::RegDeleteKeyExW(hSoftware.get(), m_sName.c_str(), m_samView, 0);
        }
        else
            hSoftware.release();
    }

    CTestKey(const CTestKey&) = delete;
    CTestKey& operator=(const CTestKey&) = delete;

    const std::wstring& Name() const { return m_sName; }

    void SetBytes(const std::wstring& sValueName, DWORD dwType, const void* pData, DWORD dwSize)
    {
        ASSERT_EQ(::RegSetValueExW(m_hKey.get(), sValueName.c_str(), 0, dwType, static_cast<const BYTE*>(pData),
                                   dwSize),
                  ERROR_SUCCESS);
    }

    // The text and its terminating NUL.
    void SetString(const std::wstring& sValueName, const std::wstring& sText, DWORD dwType = REG_SZ)
    {
        SetBytes(sValueName, dwType, sText.c_str(), static_cast<DWORD>((sText.size() + 1) * sizeof(wchar_t)));
    }

private:
    std::wstring m_sName;
    REGSAM m_samView;
    CUniqueRegKey m_hKey;
};

// The number of handles this process holds (GetProcessHandleCount answers 0
// under Wine, and walking the system's handle table while other processes
// come and go has brought the wine server down). Handle values are small
// multiples of four; GetHandleInformation answers for the valid ones only.
int OpenHandleCount()
{
    int nCount = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4)
    {
        DWORD dwFlags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &dwFlags))
            ++nCount;
    }
    return nCount;
}

std::wstring UniqueFolder()
{
    return testpaths::UniqueName(L"QmConfigTest_");
}

// The records written since the first nSkip.
std::vector<std::wstring> RecordsAfter(const CLogCapture& capture, std::size_t nSkip)
{
    const std::vector<std::wstring> records = capture.Records();
    return std::vector<std::wstring>(records.begin() + static_cast<std::ptrdiff_t>(std::min(nSkip, records.size())),
                                     records.end());
}

std::wstring ReadValue(const std::wstring& sFolder, const std::wstring& sValueName)
{
    CRegistry registry(sFolder, HKEY_LOCAL_MACHINE);
    return registry.getValue(sValueName, kDefault);
}
} // namespace

TEST(Registry, GetValueReturnsTerminatedStringsOfAtMost1023CharactersAndTheDefaultOtherwise)
{
    // A string value written without its NUL gets one from RegSetValueExW
    // when the unit just past the given size is a NUL (the platform's
    // allowance for a count that forgot it). The unterminated cases are
    // followed by another character, so that what lies beyond the data
    // (stack layout, a string's own NUL) cannot decide the case.
    const std::wstring s1023(1023, L'q');
    const std::wstring s1024(1024, L'q');
    const std::wstring s1025(1025, L'q');
    const wchar_t noTerminator[] = {L'a', L'b', L'c', L'x'};
    const wchar_t embeddedNul[] = {L'a', L'b', L'\0', L'c', L'd', L'\0'};
    const wchar_t multi[] = {L'a', L'\0', L'b', L'\0', L'\0'};
    const wchar_t text[] = L"abc";
    const DWORD dwNumber = 42;
    struct
    {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
        std::wstring expected;
    } const cases[] = {
        {"plain string", REG_SZ, L"Tavrin Suite", sizeof(L"Tavrin Suite"), L"Tavrin Suite"},
        {"empty string", REG_SZ, L"", sizeof(L""), L""},
        {"zero-length string", REG_SZ, L"", 0, L""},
        {"expandable, not expanded", REG_EXPAND_SZ, L"%SystemRoot%\\x", sizeof(L"%SystemRoot%\\x"),
         L"%SystemRoot%\\x"},
        {"1023 characters", REG_SZ, s1023.c_str(), 2048, s1023},
        {"1024 characters and the NUL", REG_SZ, s1024.c_str(), 2050, kDefault},
        {"1024 characters, no NUL, filling the buffer", REG_SZ, s1025.c_str(), 2048, kDefault},
        {"no terminating NUL", REG_SZ, noTerminator, 3 * sizeof(wchar_t), kDefault},
        {"odd size", REG_SZ, text, sizeof(text) + 1, kDefault},
        {"embedded NUL", REG_SZ, embeddedNul, sizeof(embeddedNul), L"ab"},
        {"number", REG_DWORD, &dwNumber, sizeof(dwNumber), kDefault},
        {"multi-string", REG_MULTI_SZ, multi, sizeof(multi), kDefault},
        {"binary that reads as a string", REG_BINARY, text, sizeof(text), kDefault},
    };
    CTestKey key(UniqueFolder());
    for (const auto& c : cases)
    {
        key.SetBytes(L"Value", c.type, c.data, c.size);
        EXPECT_EQ(ReadValue(key.Name(), L"Value"), c.expected) << c.what;
    }
}

TEST(Registry, GetValueAnswersTheDefaultForAMissingValueKeyOrFolder)
{
    CTestKey key(UniqueFolder());
    key.SetString(L"Present", L"here");
    EXPECT_EQ(ReadValue(key.Name(), L"Missing"), kDefault);
    EXPECT_EQ(ReadValue(key.Name() + L"_absent", L"Present"), kDefault);
    EXPECT_EQ(ReadValue(L"", L"Present"), kDefault);
    // The default value of the key (empty name) is not set either.
    EXPECT_EQ(ReadValue(key.Name(), L""), kDefault);
    EXPECT_EQ(ReadValue(key.Name(), L"Present"), L"here");
}

TEST(Registry, FolderWithTheSoftwarePrefixInAnyCaseOpensTheSameKey)
{
    CTestKey key(UniqueFolder());
    key.SetString(L"Value", L"plain");
    // Look-alikes of the prefix are taken for part of the folder's name.
    CTestKey slashed(L"SOFTWARE/" + key.Name());
    slashed.SetString(L"Value", L"slashed");

    struct
    {
        std::wstring folder;
        std::wstring expected;
    } const cases[] = {
        {key.Name(), L"plain"},
        {L"SOFTWARE\\" + key.Name(), L"plain"},
        {L"sOfTwArE\\" + key.Name(), L"plain"},
        {L"SOFTWARE/" + key.Name(), L"slashed"},
        {L"software" + key.Name(), kDefault},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadValue(c.folder, L"Value"), c.expected) << testpaths::Narrow(c.folder);
}

TEST(Registry, ReadsTheViewOf32BitProgramsOnly)
{
    // Present only in the 64-bit view: neither a 32-bit reader nor a 64-bit
    // one sees it.
    CTestKey other(UniqueFolder(), KEY_WOW64_64KEY);
    other.SetString(L"Value", L"64-bit");
    EXPECT_EQ(ReadValue(other.Name(), L"Value"), kDefault);

    CTestKey own(other.Name());
    own.SetString(L"Value", L"32-bit");
    EXPECT_EQ(ReadValue(other.Name(), L"Value"), L"32-bit");
}

TEST(Registry, EveryReadSeesTheRegistryOfThatMoment)
{
    CTestKey key(UniqueFolder());
    CRegistry registry(key.Name(), HKEY_LOCAL_MACHINE);
    key.SetString(L"Value", L"first");
    EXPECT_EQ(registry.getValue(L"Value", kDefault), L"first");
    key.SetString(L"Value", L"second");
    EXPECT_EQ(registry.getValue(L"Value", kDefault), L"second");
}

TEST(Registry, OpenRegistryKeyGivesAReadableKeyOrNothing)
{
    CTestKey key(UniqueFolder());
    key.SetString(L"Value", L"v");

    CRegistry registry(key.Name(), HKEY_LOCAL_MACHINE);
    const CUniqueRegKey hKey = registry.OpenRegistryKey();
    ASSERT_TRUE(hKey);
    DWORD dwType = 0;
    EXPECT_EQ(::RegQueryValueExW(hKey.get(), L"Value", nullptr, &dwType, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(dwType, static_cast<DWORD>(REG_SZ));
    // Read rights only.
    EXPECT_EQ(::RegSetValueExW(hKey.get(), L"Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), 2),
              ERROR_ACCESS_DENIED);

    CRegistry missing(key.Name() + L"_absent", HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(missing.OpenRegistryKey());
    CRegistry inert(L"", HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(inert.OpenRegistryKey());
}

TEST(Registry, KeyIsClosedAfterEveryRead)
{
    CTestKey key(UniqueFolder());
    key.SetString(L"Value", L"v");
    key.SetBytes(L"Number", REG_DWORD, "\1\0\0\0", 4);
    CRegistry registry(key.Name(), HKEY_LOCAL_MACHINE);

    const int nBefore = OpenHandleCount();
    ASSERT_GT(nBefore, 0);
    {
        // The count does show an open key.
        const CUniqueRegKey hKey = registry.OpenRegistryKey();
        ASSERT_EQ(OpenHandleCount(), nBefore + 1);
    }
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ(registry.getValue(L"Value", kDefault), L"v");
        EXPECT_EQ(registry.getValue(L"Number", kDefault), kDefault);
        EXPECT_EQ(registry.getValue(L"Missing", kDefault), kDefault);
    }
    EXPECT_EQ(OpenHandleCount(), nBefore);
}

TEST(RegistryDiagnostics, EmptyFolderIsReportedOnceAndNothingIsOpened)
{
    const CLogCapture capture;
    CRegistry registry(L"", HKEY_LOCAL_MACHINE);
    EXPECT_EQ(registry.getValue(L"Value", kDefault), kDefault);
    EXPECT_EQ(registry.getValue(L"Other", kDefault), kDefault);
    EXPECT_EQ(capture.Records(), std::vector<std::wstring>{L"CRegistry::Init - folder is empty. failed to init."});
}

TEST(RegistryDiagnostics, MissingKeyIsReportedWithCode2AndNoQuery)
{
    const std::wstring sFolder = UniqueFolder();
    const CLogCapture capture;
    CRegistry registry(sFolder, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(registry.getValue(L"Value", kDefault), kDefault);

    const std::vector<std::wstring> expected = {
        L"CRegistry::Init - created path: SOFTWARE\\" + sFolder,
        L"CRegistry::OpenRegistryKey() - Tried to open: SOFTWARE\\" + sFolder,
        L"CRegistry::OpenRegistryKey(), Open error: 2",
    };
    EXPECT_EQ(capture.Records(), expected);
}

TEST(RegistryDiagnostics, FailedReadIsReportedWithTheValueNameAndItsCode)
{
    const std::wstring s1024(1024, L'q');
    // "ab" stored without its NUL: a non-NUL unit follows it in memory, or
    // RegSetValueExW counts the NUL that the caller left out (as Windows does).
    const wchar_t noTerminator[] = {L'a', L'b', L'c'};
    const wchar_t multi[] = {L'a', L'\0', L'\0'};
    const DWORD dwNumber = 1;
    struct
    {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
        LONG code;
    } const cases[] = {
        {"1024 characters and the NUL", REG_SZ, s1024.c_str(), 2050, ERROR_MORE_DATA},
        {"number", REG_DWORD, &dwNumber, sizeof(dwNumber), ERROR_INVALID_DATA},
        {"multi-string", REG_MULTI_SZ, multi, sizeof(multi), ERROR_INVALID_DATA},
        {"odd size", REG_SZ, L"ab", 5, ERROR_INVALID_DATA},
        {"no terminating NUL", REG_SZ, noTerminator, 2 * sizeof(wchar_t), ERROR_INVALID_DATA},
    };
    CTestKey key(UniqueFolder());
    const CLogCapture capture;
    CRegistry registry(key.Name(), HKEY_LOCAL_MACHINE);
    ASSERT_EQ(capture.Records(), std::vector<std::wstring>{L"CRegistry::Init - created path: SOFTWARE\\" + key.Name()});

    for (const auto& c : cases)
    {
        key.SetBytes(L"Value", c.type, c.data, c.size);
        const std::size_t nBefore = capture.Records().size();
        EXPECT_EQ(registry.getValue(L"Value", kDefault), kDefault) << c.what;
        const std::vector<std::wstring> expected = {
            L"CRegistry::getValue(...), for key: Value",
            L"CRegistry::getValue(...), QueryStringValue error: " + std::to_wstring(c.code),
        };
        EXPECT_EQ(RecordsAfter(capture, nBefore), expected) << c.what;
    }

    // A missing value: the query's own code.
    const std::size_t nBefore = capture.Records().size();
    EXPECT_EQ(registry.getValue(L"Missing", kDefault), kDefault);
    EXPECT_EQ(RecordsAfter(capture, nBefore),
              (std::vector<std::wstring>{L"CRegistry::getValue(...), for key: Missing",
                                         L"CRegistry::getValue(...), QueryStringValue error: 2"}));
}

TEST(RegistryDiagnostics, SuccessfulReadWritesNothing)
{
    CTestKey key(UniqueFolder());
    key.SetString(L"Value", L"v");
    CRegistry registry(key.Name(), HKEY_LOCAL_MACHINE);
    const CLogCapture capture;
    EXPECT_EQ(registry.getValue(L"Value", kDefault), L"v");
    EXPECT_EQ(capture.Records(), std::vector<std::wstring>{});
}
