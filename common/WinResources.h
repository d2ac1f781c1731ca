// The Windows kinds of CUniqueResource used across the library.
#pragma once

#include <windows.h>
#include <cstdio>

#include "common/UniqueResource.h"

namespace resource_close
{
inline void CloseFileStream(FILE* pStream) noexcept { std::fclose(pStream); }
inline void DeleteByteArray(unsigned char* pBytes) noexcept { delete[] pBytes; }
inline void CloseRegKey(HKEY hKey) noexcept { ::RegCloseKey(hKey); }
inline void CloseKernelHandle(HANDLE hHandle) noexcept { ::CloseHandle(hHandle); }
inline void CloseFindHandle(HANDLE hSearch) noexcept { ::FindClose(hSearch); }
inline void UnloadLibraryModule(HMODULE hModule) noexcept { ::FreeLibrary(hModule); }
inline void DeleteCriticalSectionObject(CRITICAL_SECTION* pSection) noexcept { ::DeleteCriticalSection(pSection); }
template <class I> inline void ReleaseInterface(I* pInterface) noexcept { pInterface->Release(); }
inline void FreeBstr(BSTR bstrText) noexcept { ::SysFreeString(bstrText); }
inline void FreeTaskMemory(wchar_t* pszText) noexcept { ::CoTaskMemFree(pszText); }
inline void FreeLocalMemory(void* pMemory) noexcept { ::LocalFree(pMemory); }
} // namespace resource_close

// CreateFileW and FindFirstFileW answer INVALID_HANDLE_VALUE, not null, when
// they fail; their owners hold that value as "none" and never close it.
struct CInvalidHandleIsEmpty
{
    // Not constexpr, unlike CZeroIsEmpty: INVALID_HANDLE_VALUE is an integer cast to a pointer,
    // which a constant expression may not contain.
    static HANDLE Empty() noexcept { return INVALID_HANDLE_VALUE; }
};

using CUniqueHandle = CUniqueResource<HANDLE, &resource_close::CloseKernelHandle>;
using CUniqueFileHandle = CUniqueResource<HANDLE, &resource_close::CloseKernelHandle, CInvalidHandleIsEmpty>;
using CUniqueFindHandle = CUniqueResource<HANDLE, &resource_close::CloseFindHandle, CInvalidHandleIsEmpty>;
using CUniqueRegKey = CUniqueResource<HKEY, &resource_close::CloseRegKey>;
using CUniqueModule = CUniqueResource<HMODULE, &resource_close::UnloadLibraryModule>;
using CUniqueFileStream = CUniqueResource<FILE*, &resource_close::CloseFileStream>;
using CUniqueByteArray = CUniqueResource<unsigned char*, &resource_close::DeleteByteArray>;
template <class I> using CUniqueInterface = CUniqueResource<I*, &resource_close::ReleaseInterface<I>>;
using CUniqueCriticalSection = CUniqueResource<CRITICAL_SECTION*, &resource_close::DeleteCriticalSectionObject>;
using CUniqueBstr = CUniqueResource<BSTR, &resource_close::FreeBstr>;
using CUniqueTaskString = CUniqueResource<wchar_t*, &resource_close::FreeTaskMemory>;
using CUniqueLocalMemory = CUniqueResource<void*, &resource_close::FreeLocalMemory>;
