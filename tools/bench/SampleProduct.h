// The sample product the benchmarks serve: a folder under Program Files with
// files of the measured sizes, listed as installed in the shared INI file.
// Made by the benchmark itself in its own Wine prefix.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace bench
{
constexpr ULONG kReadChunk = 64 * 1024;

struct CSampleFile
{
    const char* m_szLabel;    // "1 KiB", for the tables
    const wchar_t* m_szName;  // file name inside the product folder
    DWORD m_dwSize;
};

constexpr DWORD kKiB = 1024;
constexpr DWORD kMiB = 1024 * 1024;

// The sizes the request benchmarks compare, and the one the memory run serves.
const std::vector<CSampleFile>& RequestFiles();
const CSampleFile& LargeFile();

// Product folder name: the first segment of every request path.
extern const wchar_t kProductName[];

std::wstring ProgramFilesFolder();
std::wstring ProductFolder();
std::wstring FilePath(const CSampleFile& file);
// quillmarsh://<product>/<name>
std::wstring HandlerUrl(const CSampleFile& file);
// The file: URL of the same file, as the shell forms it.
std::wstring FileUrl(const CSampleFile& file);

// The byte at an offset of every sample file; lets a run check what it got.
inline unsigned char PatternByte(DWORD dwOffset)
{
    return static_cast<unsigned char>((dwOffset ^ (dwOffset >> 8) ^ (dwOffset >> 16) ^ (dwOffset >> 24)) * 151u + 7u);
}
bool MatchesPattern(const std::vector<unsigned char>& bytes, DWORD dwSize);

// Writes the files (those whose size is already right are kept), the INI
// file that lists the product, and the registry value that names the shared
// folder, so that admission takes its full path: key opened, value read.
// Throws std::runtime_error on failure.
void Prepare();
// Throws when a file is missing or has the wrong size.
void CheckPrepared();
} // namespace bench
