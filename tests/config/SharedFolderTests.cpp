// GetCommonFilesPath on this process's real environment.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "config/Registry.h"
#include "tests/support/Bitness.h"
#include "tests/support/TestPaths.h"

using testpaths::CScopedEnvironment;

TEST(GetCommonFilesPath, PutsTheNameUnderTheVariablesFolder)
{
    const std::wstring s259 = L"C:\\" + std::wstring(256, L'c');
    struct
    {
        std::wstring commonFiles;
        std::wstring name;
        std::wstring path;
    } const cases[] = {
        {L"C:\\Program Files\\Common Files", L"Tavrin Suite", L"C:\\Program Files\\Common Files\\Tavrin Suite\\"},
        {L"C:\\CF\\", L"N", L"C:\\CF\\N\\"},
        {L"C:/CF/", L"N", L"C:/CF/\\N\\"},
        {L"C:\\CF", L"", L"C:\\CF\\\\"},
        {L"C:\\CF", L"N\\", L"C:\\CF\\N\\\\"},
        {L"C:\\CF", L" Mixed Case ", L"C:\\CF\\ Mixed Case \\"},
        {L"\\\\server\\share", L"N", L"\\\\server\\share\\N\\"},
        // The longest value that fits the buffer is used whole.
        {s259, L"N", s259 + L"\\N\\"},
    };
    ASSERT_EQ(s259.size(), 259u);
    for (const auto& c : cases)
    {
        const CScopedEnvironment environment(testpaths::kCommonFilesVariable, c.commonFiles);
        // Earlier content is replaced, not extended.
        std::wstring sPath = L"earlier";
        EXPECT_EQ(GetCommonFilesPath(sPath, c.name), 0u) << testpaths::Narrow(c.commonFiles);
        EXPECT_EQ(sPath, c.path);
    }
}

TEST(GetCommonFilesPath, UnsetEmptyOverlongOrRelativeVariableFailsAndLeavesTheOutputAlone)
{
    struct
    {
        const char* what;
        std::wstring value;
        bool set;
    } const cases[] = {
        {"not set", L"", false},
        {"set but empty", L"", true},
        {"260 characters", L"C:\\" + std::wstring(257, L'c'), true},
        {"1000 characters", L"C:\\" + std::wstring(997, L'c'), true},
        // Relative to the current folder or drive: as good as unset.
        {"relative", L"relative", true},
        {"dot", L".", true},
        {"drive-relative", L"C:CF", true},
        {"root of the current drive", L"\\CF", true},
        {"a lone drive", L"C:", true},
    };
    for (const auto& c : cases)
    {
        const CScopedEnvironment environment(testpaths::kCommonFilesVariable, c.value, c.set);
        for (const std::wstring& sBefore : {std::wstring(), std::wstring(L"C:\\kept\\")})
        {
            std::wstring sPath = sBefore;
            // A stale code of success must not make the failure pass for one.
            ::SetLastError(ERROR_SUCCESS);
            EXPECT_EQ(GetCommonFilesPath(sPath, L"N"), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND)) << c.what;
            EXPECT_EQ(sPath, sBefore) << c.what;
        }
    }
}
