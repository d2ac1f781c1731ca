// Requests through the URL-moniker layer: an asynchronous moniker bind to a
// stream, pulled through Read by the bind-status callback into a 64 KiB
// buffer, with the thread's messages pumped until the bind stops.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <string>
#include <vector>

#include "common/WinResources.h"
#include "tools/shared/BindInfo.h"

namespace bench
{
class CBindCallback;

// Every bind answers GetBindInfo as a browser does (qmfetch's flags).
using tools::AnswerBindInfo;

// Makes the handler the quillmarsh: handler of this process for its life:
// IInternetSession::RegisterNameSpace with a class object of our own that
// makes CComObject<CQuillmarshOLE> objects. No registry entry is involved.
class CInProcessHandler
{
public:
    CInProcessHandler() = default;
    ~CInProcessHandler();
    CInProcessHandler(const CInProcessHandler&) = delete;
    CInProcessHandler& operator=(const CInProcessHandler&) = delete;

    HRESULT Register();
    // Creation requests that came with an outer object and were declined.
    ULONG AggregatedRequests() const;

private:
    CUniqueInterface<IInternetSession> m_pSession;
    CUniqueInterface<IClassFactory> m_pFactory;
};

// Answers the number of bytes delivered, or -1 when the bind failed, hung or
// did not end with S_OK. With pCopy, the bytes are appended to it.
long long BindAndPull(const std::wstring& sUrl, unsigned char* pChunk, ULONG cbChunk,
                      std::vector<unsigned char>* pCopy = nullptr);

// A bind whose stream is taken and never read or released, so that the
// bind's objects stay: while they live, later binds of the thread skip the
// layer's per-thread set-up.
class CHeldBind
{
public:
    CHeldBind() = default;
    ~CHeldBind();
    CHeldBind(const CHeldBind&) = delete;
    CHeldBind& operator=(const CHeldBind&) = delete;

    // True once the bind has handed out its stream, which is now held.
    bool Open(const std::wstring& sUrl);
    bool IsOpen() const;
    // Stops the bind if it still runs and lets its stream go.
    void Close();

private:
    CUniqueInterface<IBindStatusCallback> m_pCallback;
    CBindCallback* m_pState = nullptr; // the same object, not owned
    CUniqueInterface<IMoniker> m_pMoniker;
    CUniqueInterface<IBindCtx> m_pContext;
};
} // namespace bench
