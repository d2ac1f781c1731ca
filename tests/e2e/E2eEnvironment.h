// What the end-to-end tests work on: the built programs, the client
// scripts, the sample product of make-sample.sh and the platform helpers
// to compare what a client got with what is on disk.
#pragma once

#include <windows.h>

#include <string>

#include "common/WinResources.h"
#include "tests/support/TestPaths.h"

namespace e2e
{
// The product that make-sample.sh lays out and lists; "QmUnlisted" beside
// it is not listed.
inline constexpr wchar_t kProduct[] = L"QmSample";
inline constexpr wchar_t kUnlistedProduct[] = L"QmUnlisted";
inline constexpr wchar_t kClsidQuillmarshOLE[] = L"{5D3A9E47-1C2B-4F86-9A0E-7B4C6D21E835}";

// Windows form of a path the build gave as a Unix path (Wine shows the Unix
// root as drive Z:); other paths are kept.
std::wstring WindowsPath(const char* pszPath);

std::wstring ServerDll();
std::wstring QmFetchExe();
std::wstring StallHandlerDll();
std::wstring SyncClientExe();
std::wstring ListWriterExe();
// A program of the system folder, of this process's bitness (regsvr32,
// cscript): in a 64-bit prefix system32 holds the 64-bit programs, and a
// 32-bit process that names system32 is shown syswow64's 32-bit ones.
std::wstring SystemProgram(const wchar_t* pszName);
// A private copy of a script of tests/e2e in sFolder: cscript opens its
// script without sharing, so concurrent runs need their own.
std::wstring CopyScript(const wchar_t* pszName, const std::wstring& sFolder);

std::wstring ProductFolder(const std::wstring& sProduct = kProduct);
// "quillmarsh://QmSample/" followed by sPath.
std::wstring SampleUrl(const std::wstring& sPath);
// The bytes of a file of the sample product.
std::string SampleBytes(const std::wstring& sPath);

// A 64-bit FNV-1a digest in hex, for messages about large bodies.
std::string DigestHex(const std::string& sBytes);
// The offset of the first byte in which two bodies differ, or npos.
std::size_t FirstDifference(const std::string& sLeft, const std::string& sRight);
// The bytes behind the hex text of the root element of a file that msxml
// saved (xmlclient.js); throws on a malformed file.
std::string BytesFromSavedHex(const std::string& sSavedXml);

// A folder of the test's own in the temporary folder, removed afterwards.
class CScratchFolder
{
public:
    CScratchFolder();
    const std::wstring& Path() const { return m_folder.Path(); }
    std::wstring File(const std::wstring& sName) const { return Path() + L"\\" + sName; }

private:
    testpaths::CScopedFolder m_folder;
};

// Ends the process with a message when a step of the test itself (not a
// child) does not finish in time, so that a hang in an in-process client
// fails the test promptly instead of waiting for CTest's limit.
class CHardTimeout
{
public:
    CHardTimeout(const char* pszWhat, DWORD dwLimitMs);
    ~CHardTimeout();
    CHardTimeout(const CHardTimeout&) = delete;
    CHardTimeout& operator=(const CHardTimeout&) = delete;

private:
    CUniqueHandle m_done;
    CUniqueHandle m_thread;
    const char* m_pszWhat;
    DWORD m_dwLimitMs;
    static DWORD WINAPI Watch(void* pThis);
};
} // namespace e2e
