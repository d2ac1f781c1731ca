// The bind-status callback of one fetch: reports every notification, pulls
// each announced stream dry through Read into the body output, and keeps the
// bind's outcome.
#pragma once

#include <windows.h>
#include <urlmon.h>

#include <string>
#include <vector>

#include "common/WinResources.h"
#include "com/ComObject.h"
#include "tools/qmfetch/BodyOutput.h"
#include "tools/qmfetch/Report.h"

namespace qmfetch
{
class CFetchCallback : public com::CComObjectRootEx<com::CComSingleThreadModel>, public IBindStatusCallback
{
public:
    HRESULT QueryInterfaceFromMap(REFIID iid, void** ppv) noexcept;
    HRESULT FinalConstruct() noexcept;

    void SetTargets(CReport* pReport, CBodyOutput* pOutput) noexcept;

    bool IsDone() const noexcept { return m_bDone; }
    HRESULT Result() const noexcept { return m_hrResult; }
    // The output's failure, if writing the body failed; the bind was aborted.
    HRESULT WriteResult() const noexcept { return m_hrWrite; }
    const std::wstring& ContentType() const noexcept { return m_sContentType; }
    unsigned long long BytesRead() const noexcept { return m_ullBytesRead; }
    // Stops a running bind; answers false when there is none to stop.
    bool Abort() noexcept;
    // Lets go of the binding and the stream.
    void ReleaseBind() noexcept;

    STDMETHOD(OnStartBinding)(DWORD dwReserved, IBinding* pBinding) noexcept override;
    STDMETHOD(GetPriority)(LONG* pnPriority) noexcept override;
    STDMETHOD(OnLowResource)(DWORD dwReserved) noexcept override;
    STDMETHOD(OnProgress)(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode,
                          LPCWSTR szStatusText) noexcept override;
    STDMETHOD(OnStopBinding)(HRESULT hrResult, LPCWSTR szError) noexcept override;
    STDMETHOD(GetBindInfo)(DWORD* pgrfBINDF, BINDINFO* pBindInfo) noexcept override;
    STDMETHOD(OnDataAvailable)(DWORD grfBSCF, DWORD dwSize, FORMATETC* pFormat, STGMEDIUM* pMedium) noexcept override;
    STDMETHOD(OnObjectAvailable)(REFIID iid, IUnknown* pUnknown) noexcept override;

private:
    // Reads until the stream has nothing more for now; the stream's answer.
    HRESULT Drain(IStream* pStream) noexcept;

    CReport* m_pReport = nullptr;
    CBodyOutput* m_pOutput = nullptr;
    CUniqueInterface<IBinding> m_pBinding;
    CUniqueInterface<IStream> m_pStream;
    std::vector<unsigned char> m_chunk;
    bool m_bDone = false;
    HRESULT m_hrResult = E_PENDING;
    HRESULT m_hrWrite = S_OK;
    std::wstring m_sContentType;
    unsigned long long m_ullBytesRead = 0;
};
} // namespace qmfetch
