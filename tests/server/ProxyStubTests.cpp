// The merged proxy/stub of IQuillmarshOLE: its factory, reached through
// DllGetClassObject with the interface id as class id, makes stubs and
// proxies, and marshals a real call between apartments.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <thread>

#include "common/ApartmentScope.h"
#include "tests/server/ServerLibrary.h"

using namespace servertest;

namespace
{
// Each case inherits a freshly loaded library and a single-threaded apartment. Teardown leaves the
// apartment, expects the library to be unloadable and unloads it, so a case must let go of its
// factories, stubs and proxies before its body ends.
class ProxyStubTest : public ApartmentServerTest
{
protected:
    // A failed lookup is recorded without stopping the test and gives an empty wrapper, which is
    // why callers assert on the result before using it.
    CUniqueInterface<IPSFactoryBuffer> GetProxyStubFactory() const
    {
        IPSFactoryBuffer* pFactory = nullptr;
        EXPECT_EQ(m_library.GetClassObject(kIidQuillmarshOLE, IID_IPSFactoryBuffer, reinterpret_cast<void**>(&pFactory)),
                  S_OK);
        return CUniqueInterface<IPSFactoryBuffer>(pFactory);
    }
};

TEST_F(ProxyStubTest, FactoryIsReachedByTheInterfaceId)
{
    CUniqueInterface<IPSFactoryBuffer> factory = GetProxyStubFactory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE) << "the proxy/stub's factory is held";

    // Not the handler's class object: no IClassFactory there.
    void* pv = &pv;
    // pv starts out pointing at itself, so the null check below proves that the refused call
    // cleared it.
    EXPECT_NE(m_library.GetClassObject(kIidQuillmarshOLE, IID_IClassFactory, &pv), S_OK);
    EXPECT_EQ(pv, nullptr);
    IUnknown* pUnknown = nullptr;
    ASSERT_EQ(m_library.GetClassObject(kIidQuillmarshOLE, IID_IUnknown, reinterpret_cast<void**>(&pUnknown)), S_OK);
    CUniqueInterface<IUnknown> unknown(pUnknown);
    CUniqueInterface<IClassFactory> handlerFactory = GetFactory();
    // Both objects are held here, so different IUnknown pointers mean different COM objects, not
    // an address used twice.
    EXPECT_NE(pUnknown, static_cast<IUnknown*>(handlerFactory.get()));

    factory.reset();
    unknown.reset();
    handlerFactory.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}

TEST_F(ProxyStubTest, StubHoldsTheRealObjectWhileItLives)
{
    CTestAutomationObject object(kIidQuillmarshOLE);
    CUniqueInterface<IPSFactoryBuffer> factory = GetProxyStubFactory();
    ASSERT_TRUE(factory);
    IRpcStubBuffer* pStub = nullptr;
    ASSERT_EQ(factory.get()->CreateStub(kIidQuillmarshOLE, &object, &pStub), S_OK);
    ASSERT_NE(pStub, nullptr);
    CUniqueInterface<IRpcStubBuffer> stub(pStub);
    // The object's own count starts at 1, so anything above that is a reference the stub took.
    EXPECT_GT(object.RefCount(), 1);
    // With the factory gone, only the stub can still keep the library loaded.
    factory.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE) << "a stub is alive";

    // Disconnecting gives up the stub's hold on the object, but the stub itself lives until the
    // reset below.
    pStub->Disconnect();
    EXPECT_EQ(object.RefCount(), 1);
    stub.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}

TEST_F(ProxyStubTest, StubForAnObjectWithoutTheInterfaceIsRefused)
{
    // This object answers IUnknown and IDispatch only, so the stub's query for the library's
    // interface fails, and the refusal must leave no reference behind.
    CTestAutomationObject object(IID_IDispatch);
    CUniqueInterface<IPSFactoryBuffer> factory = GetProxyStubFactory();
    ASSERT_TRUE(factory);
    IRpcStubBuffer* pStub = nullptr;
    EXPECT_EQ(factory.get()->CreateStub(kIidQuillmarshOLE, &object, &pStub), E_NOINTERFACE);
    EXPECT_EQ(pStub, nullptr);
    EXPECT_EQ(object.RefCount(), 1);
}

TEST_F(ProxyStubTest, ProxyIsMadeForTheInterface)
{
    CTestOuter outer;
    CUniqueInterface<IPSFactoryBuffer> factory = GetProxyStubFactory();
    ASSERT_TRUE(factory);
    IRpcProxyBuffer* pProxy = nullptr;
    void* pv = nullptr;
    // Two pointers come back: the proxy's own buffer interface, and the requested interface, which
    // counts its references on the outer object. The latter has to be released first, while the
    // proxy behind it still exists.
    ASSERT_EQ(factory.get()->CreateProxy(&outer, kIidQuillmarshOLE, &pProxy, &pv), S_OK);
    CUniqueInterface<IRpcProxyBuffer> proxy(pProxy);
    ASSERT_NE(pv, nullptr);
    // The interface handed out is the outer object's face.
    static_cast<IUnknown*>(pv)->Release();
    proxy.reset();
    factory.reset();
    EXPECT_EQ(outer.RefCount(), 1);

    void* pOther = &pOther;
    IRpcProxyBuffer* pOtherProxy = nullptr;
    EXPECT_NE(GetProxyStubFactory().get()->CreateProxy(&outer, IID_IClassFactory, &pOtherProxy, &pOther), S_OK);
    EXPECT_EQ(pOtherProxy, nullptr);
}

// A call from another apartment reaches the object on its own thread, through
// this library's proxy and stub. The proxy/stub is made known to each
// apartment for the process alone, without the registry.
class CProxyStubInApartment
{
public:
    CProxyStubInApartment(IUnknown* pFactory, const IID& iid)
    {
        // The interface id doubles as the class id, so the mapping registered next leads COM from
        // the interface straight to this class object.
        EXPECT_EQ(::CoRegisterClassObject(iid, pFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_dwCookie), S_OK);
        EXPECT_EQ(::CoRegisterPSClsid(iid, iid), S_OK);
    }
    ~CProxyStubInApartment()
    {
        // The cookie stays 0 if registration failed, and then there is nothing to revoke.
        if (m_dwCookie != 0)
            ::CoRevokeClassObject(m_dwCookie);
    }
    // A copy would revoke the same cookie a second time.
    CProxyStubInApartment(const CProxyStubInApartment&) = delete;
    CProxyStubInApartment& operator=(const CProxyStubInApartment&) = delete;

private:
    DWORD m_dwCookie = 0;
};

TEST_F(ProxyStubTest, CallCrossesApartmentsThroughTheProxyAndStub)
{
    CTestAutomationObject object(kIidQuillmarshOLE);
    IUnknown* pFactory = nullptr;
    ASSERT_EQ(m_library.GetClassObject(kIidQuillmarshOLE, IID_IUnknown, reinterpret_cast<void**>(&pFactory)), S_OK);
    CUniqueInterface<IUnknown> factory(pFactory);
    {
        // Registration must come before marshalling, which needs the factory to build the stub.
        // The enclosing block ends it before the unload check below.
        CProxyStubInApartment registration(pFactory, kIidQuillmarshOLE);
        IStream* pStream = nullptr;
        ASSERT_EQ(::CoMarshalInterThreadInterfaceInStream(kIidQuillmarshOLE, &object, &pStream), S_OK);

        std::atomic<bool> bDone{false};
        // Both results start as failures, so a step the thread never reaches fails its
        // expectation.
        HRESULT hrUnmarshal = E_FAIL;
        HRESULT hrCall = E_FAIL;
        UINT nCount = 0;
        std::thread caller([&] {
            {
                // Declared before the registration, so the thread revokes its class object before
                // it leaves the apartment.
                CApartmentScope apartment(COINIT_MULTITHREADED);
                if (SUCCEEDED(apartment.Result()))
                {
                    CProxyStubInApartment callerRegistration(pFactory, kIidQuillmarshOLE);
                    IDispatch* pProxy = nullptr;
                    hrUnmarshal =
                        ::CoGetInterfaceAndReleaseStream(pStream, kIidQuillmarshOLE, reinterpret_cast<void**>(&pProxy));
                    if (SUCCEEDED(hrUnmarshal))
                    {
                        hrCall = pProxy->GetTypeInfoCount(&nCount);
                        pProxy->Release();
                    }
                }
            }
            // Set only after the inner block has released the proxy and left the apartment, so the
            // main thread keeps dispatching messages throughout that cleanup.
            bDone = true;
        });
        // The object's apartment serves the call from its message loop. A call
        // that never comes back is caught by the test run's time limit.
        while (!bDone)
        {
            // Calls into a single-threaded apartment arrive as window messages. Setting bDone
            // posts none, so the wait is capped at 50 ms to look at the flag again.
            MSG msg;
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                ::DispatchMessageW(&msg);
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        // The results are plain variables; joining first makes them safe to read here.
        caller.join();
        EXPECT_EQ(hrUnmarshal, S_OK);
        EXPECT_EQ(hrCall, S_OK);
        EXPECT_EQ(nCount, CTestAutomationObject::kTypeInfoCount);
        // The object noted the thread it ran on; a match shows the call was not made directly on
        // the caller's thread.
        EXPECT_EQ(object.m_dwCalledOnThread.load(), ::GetCurrentThreadId());
    }
    factory.reset();
    // The stub goes with the apartment's last external reference.
    ::CoDisconnectObject(&object, 0);
    EXPECT_EQ(object.RefCount(), 1);
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}
} // namespace
