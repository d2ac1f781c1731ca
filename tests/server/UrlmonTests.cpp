// The real URL-moniker layer drives the library's class object: it makes
// the handler aggregated, and gives every reference back.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <urlmon.h>

#include <vector>

#include "tests/server/ServerLibrary.h"

using namespace servertest;

namespace
{
// Stands between the layer and the library's class object and notes each
// creation request with its answer.
class CRecordingFactory final : public IClassFactory, public CCountedObject
{
public:
    struct SRequest
    {
        bool bOuter;
        IID iid;
        HRESULT hr;
    };

    explicit CRecordingFactory(IClassFactory* pFactory) : m_pFactory(pFactory) {}

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!::IsEqualIID(riid, IID_IUnknown) && !::IsEqualIID(riid, IID_IClassFactory))
            return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return AddRefImpl(); }
    STDMETHOD_(ULONG, Release)() override { return ReleaseImpl(); }

    STDMETHOD(CreateInstance)(IUnknown* pOuter, REFIID riid, void** ppv) override
    {
        const HRESULT hr = m_pFactory->CreateInstance(pOuter, riid, ppv);
        m_requests.push_back({pOuter != nullptr, riid, hr});
        return hr;
    }
    STDMETHOD(LockServer)(BOOL fLock) override { return m_pFactory->LockServer(fLock); }

    std::vector<SRequest> m_requests;

private:
    IClassFactory* m_pFactory;
};

using UrlmonTest = ApartmentServerTest;

TEST_F(UrlmonTest, LayerMakesTheHandlerAggregatedAndReleasesIt)
{
    CUniqueInterface<IClassFactory> factory = GetFactory();
    ASSERT_TRUE(factory);
    CRecordingFactory recording(factory.get());
    {
        CUniqueInterface<IInternetSession> session;
        ASSERT_EQ(::CoInternetGetSession(0, session.put(), 0), S_OK);
        ASSERT_EQ(session.get()->RegisterNameSpace(&recording, kClsidQuillmarshOLE, L"quillmarsh", 0, nullptr, 0),
                  S_OK);
        // A product that is not installed: the handler refuses the request.
        CUniqueInterface<IStream> stream;
        const HRESULT hr =
            ::URLOpenBlockingStreamW(nullptr, L"quillmarsh://QmNoSuchProduct/page.html", stream.put(), 0, nullptr);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(session.get()->UnregisterNameSpace(&recording, L"quillmarsh"), S_OK);
    }
    ASSERT_FALSE(recording.m_requests.empty());
    const CRecordingFactory::SRequest& first = recording.m_requests.front();
    EXPECT_TRUE(first.bOuter);
    EXPECT_EQ(first.iid, IID_IUnknown);
    EXPECT_EQ(first.hr, S_OK) << "the layer would have to retry without aggregation";
    for (const CRecordingFactory::SRequest& request : recording.m_requests)
        EXPECT_EQ(request.hr, S_OK);

    factory.reset();
    EXPECT_EQ(recording.RefCount(), 1);
    EXPECT_EQ(m_library.CanUnloadNow(), S_OK) << "the layer kept a handler";
}
} // namespace
