// The exports, the cached class object, handler creation and the lock count
// that DllCanUnloadNow reports, through the built DLL.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <urlmon.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/server/ServerLibrary.h"

using namespace servertest;

namespace
{
TEST_F(ServerTest, ExportsCarryTheirPlainNames)
{
    for (const char* pszName : {"DllGetClassObject@12", "_DllGetClassObject@12", "DllCanUnloadNow@0"})
        EXPECT_EQ(::GetProcAddress(m_library.Module(), pszName), nullptr) << pszName;
}

TEST_F(ServerTest, FreshLibraryMayUnload)
{
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}

TEST_F(ServerTest, EveryRequestGetsTheSameClassObject)
{
    CUniqueInterface<IClassFactory> first = GetFactory();
    CUniqueInterface<IClassFactory> second = GetFactory();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());

    IUnknown* pUnknown = nullptr;
    ASSERT_EQ(m_library.GetClassObject(kClsidQuillmarshOLE, IID_IUnknown, reinterpret_cast<void**>(&pUnknown)), S_OK);
    CUniqueInterface<IUnknown> unknown(pUnknown);
    EXPECT_EQ(static_cast<IUnknown*>(first.get()), pUnknown);
}

TEST_F(ServerTest, ClassObjectAnswersOnlyIUnknownAndIClassFactory)
{
    CUniqueInterface<IClassFactory> factory = GetFactory();
    ASSERT_TRUE(factory);
    for (const IID* piid : {&IID_IDispatch, &IID_IClassFactory2, &IID_IPSFactoryBuffer, &IID_IMarshal,
                            &IID_IInternetProtocol, &kIidQuillmarshOLE})
    {
        void* pv = &pv;
        EXPECT_EQ(factory.get()->QueryInterface(*piid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
        pv = &pv;
        EXPECT_EQ(m_library.GetClassObject(kClsidQuillmarshOLE, *piid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
}

TEST_F(ServerTest, OtherClassIdsAreNotAvailable)
{
    for (const GUID* pclsid : {&GUID_NULL, &kLibidQuillmarshLib, &kAppId, &IID_IUnknown, &IID_IDispatch,
                               &IID_IClassFactory, &CLSID_StdGlobalInterfaceTable})
    {
        for (const IID* piid : {&IID_IUnknown, &IID_IClassFactory, &IID_IPSFactoryBuffer})
        {
            void* pv = &pv;
            EXPECT_EQ(m_library.GetClassObject(*pclsid, *piid, &pv), CLASS_E_CLASSNOTAVAILABLE);
            EXPECT_EQ(pv, nullptr);
        }
    }
}

TEST_F(ServerTest, NullOutPointerIsRefused)
{
    for (const GUID* pclsid : {&kClsidQuillmarshOLE, &kIidQuillmarshOLE, &GUID_NULL})
        EXPECT_EQ(m_library.GetClassObject(*pclsid, IID_IUnknown, nullptr), E_POINTER);

    CUniqueInterface<IClassFactory> factory = GetFactory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory.get()->CreateInstance(nullptr, IID_IInternetProtocol, nullptr), E_POINTER);
}

TEST_F(ServerTest, LiveHandlerKeepsTheLibraryLoaded)
{
    IInternetProtocol* pProtocol = nullptr;
    {
        CUniqueInterface<IClassFactory> factory = GetFactory();
        ASSERT_TRUE(factory);
        ASSERT_EQ(factory.get()->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(&pProtocol)),
                  S_OK);
    }
    CUniqueInterface<IInternetProtocol> protocol(pProtocol);
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE);

    // A second reference of the handler's own is no second lock.
    protocol.get()->AddRef();
    protocol.get()->Release();
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE);

    protocol.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}

TEST_F(ServerTest, ClassObjectHeldFromOutsideKeepsTheLibraryLoaded)
{
    CUniqueInterface<IClassFactory> first = GetFactory();
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE);
    CUniqueInterface<IClassFactory> second = GetFactory();
    first.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE) << "one holder is left";
    second.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}

TEST_F(ServerTest, LockServerCountsLocks)
{
    EXPECT_EQ(GetFactory().get()->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE) << "locked, class object released";

    CUniqueInterface<IClassFactory> factory = GetFactory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory.get()->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory.get()->LockServer(FALSE), S_OK);
    factory.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE) << "one lock is left";

    factory = GetFactory();
    EXPECT_EQ(factory.get()->LockServer(FALSE), S_OK);
    factory.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}

// Handlers made alone: the interfaces of the handler's map, nothing else. A
// failed creation leaves the lock count as it was.
TEST_F(ServerTest, CreateInstanceAlone)
{
    struct
    {
        const IID* piid;
        HRESULT hrExpected;
    } const cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_IInternetProtocol, S_OK},
        {&IID_IInternetProtocolRoot, S_OK},
        {&IID_IInternetProtocolInfo, S_OK},
        {&IID_IDispatch, E_NOINTERFACE},
        {&kIidQuillmarshOLE, E_NOINTERFACE},
        {&IID_IInternetPriority, E_NOINTERFACE},
        {&IID_IClassFactory, E_NOINTERFACE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.hrExpected));
        CUniqueInterface<IClassFactory> factory = GetFactory();
        ASSERT_TRUE(factory);
        void* pv = &pv;
        EXPECT_EQ(factory.get()->CreateInstance(nullptr, *c.piid, &pv), c.hrExpected);
        factory.reset();
        if (c.hrExpected != S_OK)
        {
            EXPECT_EQ(pv, nullptr);
            EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
            continue;
        }
        ASSERT_NE(pv, nullptr);
        CUniqueInterface<IUnknown> object(static_cast<IUnknown*>(pv));
        EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE);

        // Every face leads to one identity, that of IInternetProtocolInfo.
        IUnknown* pIdentity = nullptr;
        ASSERT_EQ(object.get()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)), S_OK);
        CUniqueInterface<IUnknown> identity(pIdentity);
        IInternetProtocolInfo* pInfo = nullptr;
        ASSERT_EQ(object.get()->QueryInterface(IID_IInternetProtocolInfo, reinterpret_cast<void**>(&pInfo)), S_OK);
        CUniqueInterface<IInternetProtocolInfo> info(pInfo);
        EXPECT_EQ(pIdentity, static_cast<IUnknown*>(pInfo));

        object.reset();
        identity.reset();
        info.reset();
        EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
    }
}

TEST_F(ServerTest, HandlerFromTheClassObjectWorks)
{
    CUniqueInterface<IClassFactory> factory = GetFactory();
    ASSERT_TRUE(factory);
    IInternetProtocol* pProtocol = nullptr;
    ASSERT_EQ(factory.get()->CreateInstance(nullptr, IID_IInternetProtocol, reinterpret_cast<void**>(&pProtocol)),
              S_OK);
    CUniqueInterface<IInternetProtocol> protocol(pProtocol);
    BYTE buffer[4] = {};
    ULONG cbRead = 99;
    EXPECT_EQ(pProtocol->Read(buffer, sizeof buffer, &cbRead), S_FALSE) << "a fresh handler has no data";
    EXPECT_EQ(cbRead, 0u);
    EXPECT_EQ(pProtocol->Suspend(), E_NOTIMPL);
}

// Threads that all ask a freshly loaded library for its class object at
// once get one object between them. Each round reloads the library, so
// every round races for the first creation.
TEST(ServerConcurrency, ThreadsRacingForTheFirstClassObjectGetOneObject)
{
    constexpr int kRounds = 25;
    constexpr int kThreads = 8;
    for (int nRound = 0; nRound < kRounds; ++nRound)
    {
        CServerLibrary library;
        library.Load();
        ASSERT_TRUE(library.IsReady());
        std::atomic<int> nWaiting{kThreads};
        std::vector<IUnknown*> objects(kThreads, nullptr);
        std::vector<HRESULT> results(kThreads, E_FAIL);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
        {
            threads.emplace_back([&, i] {
                // All threads spin until the last one is ready, then ask together.
                --nWaiting;
                // Yielding keeps threads still being started (and the wine
                // server) from being starved by the spinners on few cores.
                while (nWaiting.load() > 0)
                    std::this_thread::yield();
                results[i] = library.GetClassObject(kClsidQuillmarshOLE, IID_IUnknown,
                                                    reinterpret_cast<void**>(&objects[i]));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int i = 0; i < kThreads; ++i)
        {
            EXPECT_EQ(results[i], S_OK);
            EXPECT_EQ(objects[i], objects[0]) << "round " << nRound << ", thread " << i;
        }
        for (IUnknown* pObject : objects)
        {
            if (pObject != nullptr)
                pObject->Release();
        }
        EXPECT_EQ(library.CanUnloadNow(), S_OK);
        library.Unload();
        ASSERT_EQ(::GetModuleHandleW(ServerDllPath().c_str()), nullptr);
    }
}

// References taken and given back by many threads at once keep the count
// and the lock count exact.
TEST_F(ServerTest, ClassObjectCountsReferencesFromManyThreads)
{
    CUniqueInterface<IClassFactory> factory = GetFactory();
    ASSERT_TRUE(factory);
    IClassFactory* pFactory = factory.get();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
        threads.emplace_back([pFactory] {
            for (int n = 0; n < 20000; ++n)
            {
                pFactory->AddRef();
                pFactory->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(m_library.CanUnloadNow(), S_FALSE);
    // The caller's reference and the map's: AddRef answers 3.
    EXPECT_EQ(pFactory->AddRef(), 3u);
    EXPECT_EQ(pFactory->Release(), 2u);
    factory.reset();
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK);
}
} // namespace
