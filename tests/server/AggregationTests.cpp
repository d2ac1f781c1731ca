// The handler made aggregated, as the URL-moniker layer makes it: with an
// outer object of its own and IUnknown as the interface id.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <urlmon.h>

#include "tests/server/ServerLibrary.h"

using namespace servertest;

namespace
{
class AggregationTest : public ServerTest
{
protected:
    // The inner IUnknown, held by the outer object as an aggregate does.
    void Aggregate()
    {
        CUniqueInterface<IClassFactory> factory = GetFactory();
        ASSERT_TRUE(factory);
        IUnknown* pInner = nullptr;
        ASSERT_EQ(factory.get()->CreateInstance(&m_outer, IID_IUnknown, reinterpret_cast<void**>(&pInner)), S_OK);
        ASSERT_NE(pInner, nullptr);
        m_outer.m_pInner = pInner;
    }

    void TearDown() override
    {
        if (m_outer.m_pInner != nullptr)
            m_outer.m_pInner->Release();
        m_outer.m_pInner = nullptr;
        EXPECT_EQ(m_outer.RefCount(), 1) << "outer references out of balance";
        ServerTest::TearDown();
    }

    CTestOuter m_outer;
};

TEST_F(AggregationTest, InnerUnknownIsTheAggregatesOwn)
{
    Aggregate();
    IUnknown* pInner = m_outer.m_pInner;
    EXPECT_NE(pInner, static_cast<IUnknown*>(&m_outer));
    EXPECT_EQ(m_outer.RefCount(), 1) << "creation keeps no outer reference";

    IUnknown* pSelf = nullptr;
    ASSERT_EQ(pInner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pSelf)), S_OK);
    EXPECT_EQ(pSelf, pInner);
    EXPECT_EQ(m_outer.RefCount(), 1) << "the inner IUnknown counts for itself";
    // The creation's reference and the query's.
    EXPECT_EQ(pSelf->Release(), 1u);
}

TEST_F(AggregationTest, HandlerFacesBelongToTheOuterObject)
{
    Aggregate();
    IInternetProtocol* pProtocol = nullptr;
    ASSERT_EQ(m_outer.QueryInterface(IID_IInternetProtocol, reinterpret_cast<void**>(&pProtocol)), S_OK);
    ASSERT_NE(pProtocol, nullptr);
    EXPECT_EQ(m_outer.RefCount(), 2) << "the face's reference is the outer object's";

    // The face's IUnknown methods go to the outer object.
    IUnknown* pIdentity = nullptr;
    ASSERT_EQ(pProtocol->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)), S_OK);
    EXPECT_EQ(pIdentity, static_cast<IUnknown*>(&m_outer));
    pIdentity->Release();
    EXPECT_EQ(pProtocol->AddRef(), 3u);
    EXPECT_EQ(m_outer.RefCount(), 3);
    EXPECT_EQ(pProtocol->Release(), 2u);

    // A query through the face comes back in through the outer object.
    const int nDelegated = m_outer.m_nDelegated;
    IInternetProtocolInfo* pInfo = nullptr;
    ASSERT_EQ(pProtocol->QueryInterface(IID_IInternetProtocolInfo, reinterpret_cast<void**>(&pInfo)), S_OK);
    EXPECT_EQ(m_outer.m_nDelegated, nDelegated + 1);
    void* pv = &pv;
    EXPECT_EQ(pProtocol->QueryInterface(IID_IDispatch, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(m_outer.RefCount(), 3);

    // The faces serve as a handler.
    BYTE buffer[4] = {};
    ULONG cbRead = 99;
    EXPECT_EQ(pProtocol->Read(buffer, sizeof buffer, &cbRead), S_FALSE);
    EXPECT_EQ(pProtocol->Seek(LARGE_INTEGER{}, 0, nullptr), E_NOTIMPL);
    pInfo->Release();
    pProtocol->Release();
    EXPECT_EQ(m_outer.RefCount(), 1);
}

TEST_F(AggregationTest, AggregateKeepsTheLibraryLoadedUntilReleased)
{
    Aggregate();
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE);

    // Faces handed out and given back do not end it; the inner IUnknown does.
    IInternetProtocolRoot* pRoot = nullptr;
    ASSERT_EQ(m_outer.QueryInterface(IID_IInternetProtocolRoot, reinterpret_cast<void**>(&pRoot)), S_OK);
    pRoot->Release();
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE);

    m_outer.m_pInner->Release();
    m_outer.m_pInner = nullptr;
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}

// With an outer object only IUnknown may be asked for; anything else is
// refused before an object is made.
TEST_F(AggregationTest, OuterObjectWithAnotherInterfaceIsRefused)
{
    CUniqueInterface<IClassFactory> factory = GetFactory();
    ASSERT_TRUE(factory);
    for (const IID* piid : {&IID_IInternetProtocol, &IID_IInternetProtocolInfo, &IID_IDispatch, &kIidQuillmarshOLE})
    {
        void* pv = &pv;
        EXPECT_EQ(factory.get()->CreateInstance(&m_outer, *piid, &pv), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(m_outer.RefCount(), 1);
    }
    factory.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}

TEST_F(AggregationTest, TwoAggregatesAreSeparateObjects)
{
    Aggregate();
    CTestOuter secondOuter;
    CUniqueInterface<IClassFactory> factory = GetFactory();
    ASSERT_TRUE(factory);
    IUnknown* pSecondInner = nullptr;
    ASSERT_EQ(factory.get()->CreateInstance(&secondOuter, IID_IUnknown, reinterpret_cast<void**>(&pSecondInner)),
              S_OK);
    secondOuter.m_pInner = pSecondInner;
    factory.reset();
    EXPECT_NE(pSecondInner, m_outer.m_pInner);

    IInternetProtocol* pProtocol = nullptr;
    ASSERT_EQ(secondOuter.QueryInterface(IID_IInternetProtocol, reinterpret_cast<void**>(&pProtocol)), S_OK);
    EXPECT_EQ(secondOuter.RefCount(), 2);
    EXPECT_EQ(m_outer.RefCount(), 1);
    pProtocol->Release();

    pSecondInner->Release();
    secondOuter.m_pInner = nullptr;
    EXPECT_EQ(secondOuter.RefCount(), 1);
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE) << "the first aggregate still lives";
}
} // namespace
