// A writer of the product list that rewrites it in place, as a careless
// installer would, but holds the list's named mutex for each write: every
// write is cut in two a millisecond apart, so a reader that does not wait
// for the mutex sees a half-written list. The versions alternate between
// listing FIRST and SECOND after the fixed names; the cut falls before the
// last letter of the last name.
// Usage: qm_list_writer LIST_PATH STOP_EVENT FIXED_NAMES FIRST SECOND
// Writes until the named event is set (or for 60 s), then prints "WRITES n"
// and exits 0; 1 when the list cannot be written.
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/WinResources.h"

namespace
{
// The mutex name as docs/product-authors.md tells a writer of the list to make it.
std::wstring MutexName(const std::wstring& sListPath)
{
    std::wstring sName = sListPath + L"_Tavrin_MUTEX";
    for (wchar_t& ch : sName)
    {
        if (!((ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z') || (ch >= L'0' && ch <= L'9')))
            ch = L'_';
    }
    return sName;
}

bool WriteAll(HANDLE hFile, const std::string& sBytes)
{
    DWORD cbWritten = 0;
    return ::WriteFile(hFile, sBytes.data(), static_cast<DWORD>(sBytes.size()), &cbWritten, nullptr) &&
           cbWritten == sBytes.size();
}

bool WriteInTwo(const std::wstring& sListPath, const std::string& sContent, std::size_t nCut)
{
    const CUniqueFileHandle file(::CreateFileW(sListPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !WriteAll(file.get(), sContent.substr(0, nCut)))
        return false;
    ::Sleep(1);
    return WriteAll(file.get(), sContent.substr(nCut));
}

std::string Narrow(const wchar_t* psz)
{
    std::string s;
    for (; *psz != L'\0'; ++psz)
        s += static_cast<char>(*psz);
    return s;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: qm_list_writer LIST_PATH STOP_EVENT FIXED_NAMES FIRST SECOND\n");
        return 2;
    }
    const std::wstring sListPath = argv[1];
    const CUniqueHandle stop(::OpenEventW(SYNCHRONIZE, FALSE, argv[2]));
    const std::string sFixed = Narrow(argv[3]);
    const std::string versions[] = {Narrow(argv[4]), Narrow(argv[5])};

    const CUniqueHandle mutex(::CreateMutexW(nullptr, FALSE, MutexName(sListPath).c_str()));
    if (!mutex || !stop)
        return 1;
    unsigned long nWrites = 0;
    const ULONGLONG ullEnd = ::GetTickCount64() + 60000;
    while (::WaitForSingleObject(stop.get(), 0) == WAIT_TIMEOUT && ::GetTickCount64() < ullEnd)
    {
        const std::string& sLast = versions[nWrites % 2];
        const std::string sContent = "[InstalledProducts]\r\ndependencies=" + sFixed + "," + sLast + "\r\n";
        const std::size_t nCut = sContent.size() - 3;
        ::WaitForSingleObject(mutex.get(), INFINITE);
        const bool bWritten = WriteInTwo(sListPath, sContent, nCut);
        ::ReleaseMutex(mutex.get());
        if (!bWritten)
            return 1;
        ++nWrites;
        ::Sleep(1);
    }
    std::printf("WRITES %lu\n", nWrites);
    return 0;
}
