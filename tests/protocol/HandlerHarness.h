// What the handler tests share: a peer that sees the handler's members, a
// sink that records every call, and an owner of one handler.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <urlmon.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/WinResources.h"
#include "protocol/QuillmarshOLE.h"
#include "protocol/RequestDecision.h"
#include "tests/support/TestPaths.h"

class CQuillmarshOLETestPeer
{
public:
    static bool HoldsBuffer(CQuillmarshOLE& handler) { return static_cast<bool>(handler.m_content.pBytes); }
    static const std::wstring& ContentPath(CQuillmarshOLE& handler) { return handler.m_sContentPath; }
};

namespace handler_harness
{
struct SSinkCall
{
    enum EKind
    {
        kProgress,
        kData,
        kResult
    } kind;
    ULONG code;  // status code, data flags, or the result
    std::wstring text;
    ULONG progress;
    ULONG max;

    bool operator==(const SSinkCall& other) const
    {
        return kind == other.kind && code == other.code && text == other.text && progress == other.progress &&
               max == other.max;
    }
};

inline void PrintTo(const SSinkCall& call, std::ostream* os)
{
    static const char* const kKinds[] = {"ReportProgress", "ReportData", "ReportResult"};
    *os << kKinds[call.kind] << "(0x" << std::hex << call.code << std::dec << ", \""
        << testpaths::Narrow(call.text) << "\", " << call.progress << ", " << call.max << ")";
}

inline SSinkCall Progress(ULONG status, const std::wstring& text) { return {SSinkCall::kProgress, status, text, 0, 0}; }
inline SSinkCall Data(ULONG flags, ULONG progress, ULONG max) { return {SSinkCall::kData, flags, L"", progress, max}; }
inline SSinkCall Result(HRESULT hr) { return {SSinkCall::kResult, static_cast<ULONG>(hr), L"", 0, 0}; }

// What a served request tells its sink, in order.
inline std::vector<SSinkCall> ServedCalls(const std::wstring& url, const std::wstring& type, ULONG size)
{
    return {
        Progress(BINDSTATUS_FINDINGRESOURCE, url),
        Progress(BINDSTATUS_CONNECTING, url),
        Progress(BINDSTATUS_SENDINGREQUEST, url),
        Progress(BINDSTATUS_VERIFIEDMIMETYPEAVAILABLE, type),
        Data(BSCF_FIRSTDATANOTIFICATION, 0, size),
        Data(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE, size, size),
        Result(S_OK),
    };
}

// What a refused request tells its sink: the two progress steps with the
// trimmed URL, then the failure.
inline std::vector<SSinkCall> RefusedCalls(const std::wstring& trimmedUrl, HRESULT hrFailure)
{
    return {
        Progress(BINDSTATUS_FINDINGRESOURCE, trimmedUrl),
        Progress(BINDSTATUS_CONNECTING, trimmedUrl),
        Result(hrFailure),
    };
}

// A sink of the test's own: records every call in order.
class CRecordingSink : public IInternetProtocolSink
{
public:
    std::vector<SSinkCall> calls;
    IUnknown* pReleaseOnResult = nullptr;  // released inside ReportResult when set

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (iid == IID_IUnknown || iid == IID_IInternetProtocolSink)
        {
            *ppv = this;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Switch(PROTOCOLDATA*) override
    {
        ADD_FAILURE() << "Switch must never be called";
        return E_NOTIMPL;
    }
    STDMETHODIMP ReportProgress(ULONG ulStatusCode, LPCWSTR szStatusText) override
    {
        calls.push_back(Progress(ulStatusCode, szStatusText ? szStatusText : L"<null>"));
        return S_OK;
    }
    STDMETHODIMP ReportData(DWORD grfBSCF, ULONG ulProgress, ULONG ulProgressMax) override
    {
        calls.push_back(Data(grfBSCF, ulProgress, ulProgressMax));
        return S_OK;
    }
    STDMETHODIMP ReportResult(HRESULT hrResult, DWORD dwError, LPCWSTR szResult) override
    {
        EXPECT_EQ(dwError, 0u);
        EXPECT_EQ(szResult, nullptr);
        calls.push_back(Result(hrResult));
        if (pReleaseOnResult != nullptr)
        {
            IUnknown* pUnknown = pReleaseOnResult;
            pReleaseOnResult = nullptr;
            pUnknown->Release();
        }
        return S_OK;
    }
};

// Owns one reference to a new handler on its own.
class CHandler
{
public:
    CHandler()
    {
        EXPECT_EQ(com::CComObject<CQuillmarshOLE>::CreateInstance(&m_pObject), S_OK);
        m_pObject->AddRef();
    }
    ~CHandler()
    {
        if (m_pObject != nullptr)
            m_pObject->Release();
    }
    CHandler(const CHandler&) = delete;
    CHandler& operator=(const CHandler&) = delete;

    com::CComObject<CQuillmarshOLE>* operator->() const { return m_pObject; }
    CQuillmarshOLE& Object() const { return *m_pObject; }
    IUnknown* Detach()
    {
        IUnknown* pUnknown = static_cast<IInternetProtocol*>(m_pObject);
        m_pObject = nullptr;
        return pUnknown;
    }

private:
    com::CComObject<CQuillmarshOLE>* m_pObject = nullptr;
};

// A shell that cannot find the Program Files folder.
inline BOOL WINAPI NoProgramFilesFolder(HWND, LPWSTR, int, BOOL)
{
    return FALSE;
}

// Points the handler at another Program Files lookup for the object's life.
class CProgramFilesLookupOverride
{
public:
    explicit CProgramFilesLookupOverride(ProgramFilesLookup pfn) : m_pfnOld(g_pfnProgramFilesLookup)
    {
        g_pfnProgramFilesLookup = pfn;
    }
    ~CProgramFilesLookupOverride() { g_pfnProgramFilesLookup = m_pfnOld; }

private:
    ProgramFilesLookup m_pfnOld;
};

// Makes a file of that size whose bytes the file system never stores.
inline void WriteSparseFile(const std::wstring& sPath, long long llSize)
{
    const CUniqueFileHandle file(
        ::CreateFileW(sPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << testpaths::Narrow(sPath);
    LARGE_INTEGER size;
    size.QuadPart = llSize;
    ASSERT_TRUE(::SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(file.get()));
}

// Read of a handler with nothing to hand out: S_FALSE, and the count says
// 0 whatever it held.
inline void ExpectNothingToRead(CQuillmarshOLE& handler, void* pv, ULONG cb)
{
    ULONG cbRead = 5;
    EXPECT_EQ(handler.Read(pv, cb, &cbRead), S_FALSE);
    EXPECT_EQ(cbRead, 0u);
}

inline std::string ReadAll(CQuillmarshOLE& handler, ULONG cbChunk)
{
    std::string bytes;
    std::vector<char> chunk(cbChunk);
    for (;;)
    {
        ULONG cbRead = 0xDEAD;
        const HRESULT hr = handler.Read(chunk.data(), cbChunk, &cbRead);
        if (hr == S_FALSE)
        {
            EXPECT_EQ(cbRead, 0u) << "a stale out-count at the end";
            return bytes;
        }
        EXPECT_EQ(hr, S_OK);
        if (hr != S_OK || cbRead > cbChunk)
            return bytes;
        bytes.append(chunk.data(), cbRead);
    }
}
} // namespace handler_harness
