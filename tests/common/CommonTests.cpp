// The helpers of the lowest floor: the owner template with a "none" value
// other than zero, the last error as a result, and the apartment scope.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <vector>

#include "common/ApartmentScope.h"
#include "common/LastError.h"
#include "common/WinResources.h"

namespace
{
std::vector<int> g_closed;

void RecordClose(int nValue) noexcept
{
    g_closed.push_back(nValue);
}

struct CMinusOneIsEmpty
{
    static constexpr int Empty() noexcept { return -1; }
};

using CUniqueNumber = CUniqueResource<int, &RecordClose, CMinusOneIsEmpty>;

TEST(UniqueResource, EmptyValueOfThePolicyIsNeverClosed)
{
    g_closed.clear();
    {
        CUniqueNumber none;
        EXPECT_FALSE(none);
        EXPECT_EQ(none.get(), -1);
        CUniqueNumber failed(-1);
        EXPECT_FALSE(failed);
        failed.reset();
        *none.put() = -1;
    }
    EXPECT_TRUE(g_closed.empty());
}

TEST(UniqueResource, ZeroIsAValueWhenThePolicySaysSo)
{
    g_closed.clear();
    {
        CUniqueNumber zero(0);
        EXPECT_TRUE(zero);
        CUniqueNumber moved(std::move(zero));
        EXPECT_FALSE(zero);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
        EXPECT_EQ(zero.get(), -1) << "a moved-from owner holds the empty value";
        moved.reset(7);
        EXPECT_EQ(g_closed, std::vector<int>{0});
        EXPECT_EQ(moved.release(), 7);
        EXPECT_FALSE(moved);
    }
    EXPECT_EQ(g_closed, std::vector<int>{0});
}

TEST(UniqueResource, FileHandleOfAFailedOpenIsEmpty)
{
    const CUniqueFileHandle missing(::CreateFileW(L"C:\\no such folder\\no such file", GENERIC_READ, 0, nullptr,
                                                  OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(missing);
    EXPECT_EQ(missing.get(), INVALID_HANDLE_VALUE);
    WIN32_FIND_DATAW found;
    const CUniqueFindHandle search(::FindFirstFileW(L"C:\\no such folder\\*", &found));
    EXPECT_FALSE(search);
}

TEST(LastErrorResult, IsTheLastErrorOrTheFallbackWhenThereIsNone)
{
    ::SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(LastErrorResult(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LastErrorResult(), E_FAIL);
    EXPECT_EQ(LastErrorResult(E_OUTOFMEMORY), E_OUTOFMEMORY);
}

TEST(ApartmentScope, EntersAndLeavesTheApartment)
{
    {
        const CApartmentScope apartment;
        ASSERT_EQ(apartment.Result(), S_OK);
        {
            const CApartmentScope again;
            EXPECT_EQ(again.Result(), S_FALSE);
        }
        const CApartmentScope other(COINIT_MULTITHREADED);
        EXPECT_EQ(other.Result(), RPC_E_CHANGED_MODE);
    }
    // Left: the thread may now enter the other kind of apartment.
    const CApartmentScope multithreaded(COINIT_MULTITHREADED);
    EXPECT_EQ(multithreaded.Result(), S_OK);
}
} // namespace
