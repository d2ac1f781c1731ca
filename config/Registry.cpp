#include "config/Registry.h"

#include "config/ConfigRules.h"
#include "diagnostics/Logger.h"

namespace
{
// 1023 characters and the NUL.
constexpr DWORD kValueBufferLength = 1024;
// Room for 259 characters and the NUL.
constexpr DWORD kEnvironmentBufferLength = MAX_PATH;

// 0 when the query's outcome is a terminated string that fits the buffer.
LONG CheckStringValue(LONG lQuery, DWORD dwType, DWORD dwSize, const wchar_t* pBuffer)
{
    if (lQuery != ERROR_SUCCESS)
        return lQuery;
    if (dwType != REG_SZ && dwType != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    if (dwSize % sizeof(wchar_t) != 0)
        return ERROR_INVALID_DATA;
    if (dwSize != 0 && pBuffer[dwSize / sizeof(wchar_t) - 1] != L'\0')
        return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}
} // namespace

CRegistry::CRegistry(const std::wstring& sFolder, HKEY hRootKey, REGSAM samView)
    : m_hRootKey(hRootKey), m_samView(samView), m_bInit(false)
{
    Init(sFolder);
}

void CRegistry::Init(const std::wstring& sFolder)
{
    if (sFolder.empty())
    {
        LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::Init - folder is empty. failed to init.");
        m_bInit = false;
        return;
    }
    m_bInit = true;
    m_sKeyPath = config_rules::RegistryKeyPath(sFolder);
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::Init - created path", m_sKeyPath);
}

CUniqueRegKey CRegistry::OpenRegistryKey()
{
    CUniqueRegKey hKey;
    if (!m_bInit)
        return hKey;

    const LONG lOpen = ::RegOpenKeyExW(m_hRootKey, m_sKeyPath.c_str(), 0, KEY_READ | m_samView, hKey.put());
    if (lOpen != ERROR_SUCCESS)
    {
        hKey.release();
        LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::OpenRegistryKey() - Tried to open", m_sKeyPath);
        LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::OpenRegistryKey(), Open error", lOpen);
    }
    return hKey;
}

std::wstring CRegistry::getValue(const std::wstring& sValueName, const std::wstring& sDefault)
{
    std::wstring sValue;
    return ReadValue(sValueName, sValue) ? sValue : sDefault;
}

bool CRegistry::ReadValue(const std::wstring& sValueName, std::wstring& sValue)
{
    const CUniqueRegKey hKey = OpenRegistryKey();
    if (!hKey)
        return false;

    wchar_t buffer[kValueBufferLength] = {};
    DWORD dwType = REG_NONE;
    DWORD dwSize = sizeof(buffer);
    const LONG lQuery = ::RegQueryValueExW(hKey.get(), sValueName.c_str(), nullptr, &dwType,
                                           reinterpret_cast<BYTE*>(buffer), &dwSize);
    const LONG lCheck = CheckStringValue(lQuery, dwType, dwSize, buffer);
    if (lCheck != ERROR_SUCCESS)
    {
        LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::getValue(...), for key", sValueName);
        LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::getValue(...), QueryStringValue error", lCheck);
        return false;
    }
    // The check found a NUL within the size, or the size is 0 and the buffer
    // is still all zeros; text after an embedded NUL is dropped.
    sValue = buffer;
    return true;
}

std::wstring CRegistry::GetCommonName()
{
    return ReadCommonName().sName;
}

CRegistry::CCommonName CRegistry::ReadCommonName()
{
    CRegistry registry(kToolbarFolder, HKEY_LOCAL_MACHINE);
    CCommonName name;
    name.bFromRegistry = registry.ReadValue(kCommonValueName, name.sName);
    if (!name.bFromRegistry)
        name.sName = kDefaultCommonName;
    LOG_LINE(DEBUG_LOG_LEVEL, L"CRegistry::GetCommonName()", name.sName);
    return name;
}

DWORD GetCommonFilesPath(std::wstring& sPath, const std::wstring& sCommonName, std::wstring* pCommonFiles)
{
    return GetSharedFolderPath(kCommonFilesVariable, sPath, sCommonName, pCommonFiles);
}

DWORD GetSharedFolderPath(const wchar_t* pszVariable, std::wstring& sPath, const std::wstring& sCommonName,
                          std::wstring* pCommonFiles)
{
    wchar_t buffer[kEnvironmentBufferLength] = {};
    // Cleared first so that an empty value cannot pass for success by a
    // last-error code of 0.
    ::SetLastError(ERROR_SUCCESS);
    const DWORD dwLength = ::GetEnvironmentVariableW(pszVariable, buffer, kEnvironmentBufferLength);
    if (dwLength == 0)
    {
        const DWORD dwError = ::GetLastError();
        return dwError != ERROR_SUCCESS ? dwError : ERROR_ENVVAR_NOT_FOUND;
    }
    // Too long for the buffer: the platform answered the size it needs and
    // copied nothing, which is no folder to use.
    if (dwLength >= kEnvironmentBufferLength)
        return ERROR_ENVVAR_NOT_FOUND;
    // A relative folder would be resolved against the current folder, as a
    // missing one would: it counts as not set.
    const std::wstring sCommonFiles(buffer, dwLength);
    if (!config_rules::IsAbsolutePath(sCommonFiles))
        return ERROR_ENVVAR_NOT_FOUND;

    sPath = config_rules::SharedFolderPath(sCommonFiles, sCommonName);
    if (pCommonFiles != nullptr)
        *pCommonFiles = sCommonFiles;
    return ERROR_SUCCESS;
}
