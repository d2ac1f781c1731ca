// Where the fetched body goes: standard output as raw bytes, a file that
// only appears once the whole fetch has succeeded, or memory, for a page
// that is read on. Before any is opened, bytes are counted and dropped.
#pragma once

#include <windows.h>

#include <string>

#include "common/WinResources.h"

namespace qmfetch
{
class CBodyOutput
{
public:
    CBodyOutput() = default;
    CBodyOutput(const CBodyOutput&) = delete;
    CBodyOutput& operator=(const CBodyOutput&) = delete;

    // The body goes to the process's standard output.
    HRESULT OpenStandardOutput() noexcept;
    // The body goes to a partial file beside sPath, marked for deletion at
    // once so that it vanishes however the process ends, until Commit.
    HRESULT OpenFile(const std::wstring& sPath);
    // The body is kept in Bytes().
    void OpenMemory() noexcept { m_bMemory = true; }
    const std::string& Bytes() const noexcept { return m_sBytes; }

    HRESULT Write(const void* pBytes, DWORD cbBytes) noexcept;
    // Keeps the body: the partial file becomes sPath, replacing any file.
    HRESULT Commit() noexcept;

private:
    HANDLE m_hOutput = nullptr; // either standard output or m_file
    CUniqueFileHandle m_file;
    std::wstring m_sPath;
    std::wstring m_sPartialPath;
    bool m_bMemory = false;
    std::string m_sBytes;
};
} // namespace qmfetch
