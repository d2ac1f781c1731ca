// The DLL's own registration of its unwind tables (server/UnwindTables.c),
// through a DLL linked the same way: exceptions caught inside it, after a
// reload, and with a shared libgcc already in the process, as another
// plugin of a browser may have loaded it.
#include <gtest/gtest.h>

#include <windows.h>

#include "common/WinResources.h"

namespace
{
using CatchInside = int(__cdecl*)(int);

// Loads the probe, runs both kinds of throw, unloads it.
void ExpectCaughtInside()
{
    const CUniqueModule probe(::LoadLibraryW(L"qm_unwind_probe.dll"));
    ASSERT_NE(probe.get(), nullptr) << "cannot load the probe DLL";
    const auto pfnCatchInside = reinterpret_cast<CatchInside>(
        reinterpret_cast<void*>(::GetProcAddress(probe.get(), "QmCatchInside")));
    ASSERT_NE(pfnCatchInside, nullptr);
    EXPECT_EQ(pfnCatchInside(1), 1) << "the DLL's own throw";
    EXPECT_EQ(pfnCatchInside(7), 2) << "the C++ library's throw";
}
} // namespace

TEST(UnwindTablesTest, ThrowsAreCaughtInsideAcrossReloads)
{
    // Deregistration at unload is checked by libgcc itself: it aborts on
    // tables it does not know.
    for (int i = 0; i < 3; ++i)
        ExpectCaughtInside();
}

TEST(UnwindTablesTest, ThrowsAreCaughtInsideWithASharedLibgccLoaded)
{
    const CUniqueModule libgcc(::LoadLibraryW(L"libgcc_s_dw2-1.dll"));
    ASSERT_NE(libgcc.get(), nullptr) << "cannot load the shared libgcc";
    ExpectCaughtInside();
}
