/*
 * Compares what this process's token and the programs' embedded manifests say with the values
 * expected under UAC, one result for each check through CCheckRun. RunTokenChecks asks the token
 * directly. RunManifestChecks builds a list of folders, resolves each candidate file to a full
 * path so that none is read twice, and has RequestedLevel pull the execution level out of the
 * manifest with MSXML. The helpers hand failures back as text or as an absent value, so a failed
 * read shows up as a differing line and the remaining checks still run.
 */
#include "tools/winchecks/TokenChecks.h"

#include <msxml2.h>
#include <shlwapi.h>

#include <algorithm>

#include "common/WinResources.h"
#include "tools/qmfetch/Reachability.h"
#include "tools/shared/Console.h"

namespace winchecks
{
namespace
{
// Fits only information classes whose answer has a fixed size, such as the DWORD of
// TokenVirtualizationEnabled. A class that appends variable data, such as the integrity label,
// needs the two calls IntegrityLevel makes. On false the value must not be used.
template <class T>
bool ReadTokenValue(TOKEN_INFORMATION_CLASS kind, T& value)
{
    CUniqueHandle hToken;
    DWORD cbValue = 0;
    return ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, hToken.put()) &&
           ::GetTokenInformation(hToken.get(), kind, &value, sizeof value, &cbValue);
}

// "medium", "high"... for the token's integrity level; absent when the
// token has none that can be read.
std::optional<std::wstring> IntegrityLevel()
{
    CUniqueHandle hToken;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, hToken.put()))
        return std::nullopt;
    // This call is expected to fail: without a buffer it only reports the size needed, which
    // varies because the SID is stored behind the structure.
    DWORD cbLabel = 0;
    ::GetTokenInformation(hToken.get(), TokenIntegrityLevel, nullptr, 0, &cbLabel);
    if (cbLabel == 0)
        return std::nullopt;
    std::vector<unsigned char> label(cbLabel);
    if (!::GetTokenInformation(hToken.get(), TokenIntegrityLevel, label.data(), cbLabel, &cbLabel))
        return std::nullopt;
    // The SID pointer points into the label buffer, so the buffer has to outlive every use of it.
    const PSID pSid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
    // The level is the SID's last sub-authority. S-1-16-8192 has a count of 1, so index 0 gives
    // 8192, which is "medium".
    const DWORD dwLevel = *::GetSidSubAuthority(pSid, *::GetSidSubAuthorityCount(pSid) - 1u);
    switch (dwLevel)
    {
    case SECURITY_MANDATORY_UNTRUSTED_RID:
        return L"untrusted";
    case SECURITY_MANDATORY_LOW_RID:
        return L"low";
    case SECURITY_MANDATORY_MEDIUM_RID:
        return L"medium";
    case SECURITY_MANDATORY_HIGH_RID:
        return L"high";
    case SECURITY_MANDATORY_SYSTEM_RID:
        return L"system";
    // Levels between the named ones exist; 8448, for example, comes out as "level 8448" and so
    // differs from either expectation.
    default:
        return L"level " + std::to_wstring(dwLevel);
    }
}

// The manifest's requested execution level as "level=..., uiAccess=...", or
// why there is none.
std::wstring RequestedLevel(const std::wstring& sFile)
{
    // As data: the file may be of the other bitness.
    const CUniqueModule hImage(
        ::LoadLibraryExW(sFile.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!hImage)
        return L"cannot be read (error " + std::to_wstring(::GetLastError()) + L")";
    const HRSRC hInfo = ::FindResourceW(hImage.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    // Null is passed down from step to step, so a missing resource and one that cannot be loaded
    // both end as "no manifest".
    const HGLOBAL hData = hInfo != nullptr ? ::LoadResource(hImage.get(), hInfo) : nullptr;
    const void* pData = hData != nullptr ? ::LockResource(hData) : nullptr;
    if (pData == nullptr)
        return L"no manifest";
    // The resource carries no terminating null, so its length must come from SizeofResource.
    const std::string sXml(static_cast<const char*>(pData), ::SizeofResource(hImage.get(), hInfo));

    // MSXML 6, by its ProgID (mingw-w64 has no import library of it): its
    // queries are XPath.
    CLSID clsid = {};
    HRESULT hr = ::CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &clsid);
    CUniqueInterface<IXMLDOMDocument> pDocument;
    if (SUCCEEDED(hr))
        hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                reinterpret_cast<void**>(pDocument.put()));
    if (FAILED(hr))
        return L"no XML parser (" + ResultText(hr) + L")";
    // The manifest is UTF-8; its text as the parser takes it.
    std::wstring sText = tools::FromUtf8(sXml);
    // The declaration names an encoding that a string no longer has.
    const std::size_t nDeclarationEnd = sText.compare(0, 5, L"<?xml") == 0 ? sText.find(L"?>") : std::wstring::npos;
    // The 2 covers the "?>" itself: a text starting with <?xml version="1.0"?><assembly is cut to
    // <assembly. Without a declaration the position is npos and the text stays whole.
    if (nDeclarationEnd != std::wstring::npos)
        sText.erase(0, nDeclarationEnd + 2);
    const CUniqueBstr bstrXml(::SysAllocStringLen(sText.data(), static_cast<UINT>(sText.size())));
    VARIANT_BOOL bLoaded = VARIANT_FALSE;
    hr = pDocument.get()->loadXML(bstrXml.get(), &bLoaded);
    // loadXML answers malformed text with S_FALSE, which FAILED lets through, so the flag has to
    // be tested as well.
    if (FAILED(hr) || bLoaded != VARIANT_TRUE)
        return L"a manifest that does not parse";
    // In whichever namespace the trust information is written.
    std::wstring sResult;
    // The order matters: RunManifestChecks compares the joined text literally with
    // "level=asInvoker, uiAccess=false".
    for (const wchar_t* pszAttribute : {L"level", L"uiAccess"})
    {
        const CUniqueBstr bstrQuery(::SysAllocString(
            (L"//*[local-name()='requestedExecutionLevel']/@" + std::wstring(pszAttribute)).c_str()));
        CUniqueInterface<IXMLDOMNode> pNode;
        CUniqueBstr bstrValue;
        std::wstring sValue = L"(none)";
        // A query without a match returns S_FALSE and no node, hence the test for S_OK and not
        // SUCCEEDED. A manifest without the element gives "level=(none), uiAccess=(none)".
        if (pDocument.get()->selectSingleNode(bstrQuery.get(), pNode.put()) == S_OK && pNode &&
            SUCCEEDED(pNode.get()->get_text(bstrValue.put())) && bstrValue)
            sValue = bstrValue.get();
        sResult += (sResult.empty() ? L"" : L", ") + std::wstring(pszAttribute) + L"=" + sValue;
    }
    return sResult;
}

// Drops the last separator too: C:\Kit\qmlist.exe gives C:\Kit, and C:\qmlist.exe gives C:, to
// which the caller adds a backslash again. A path without a separator gives an empty string.
std::wstring FolderOf(const std::wstring& sPath)
{
    const std::size_t nSlash = sPath.find_last_of(L"\\/");
    return nSlash == std::wstring::npos ? std::wstring() : sPath.substr(0, nSlash);
}

// The folder as the file system resolves it, for telling two names of one
// folder apart from two folders.
std::wstring FullPath(const std::wstring& sPath)
{
    wchar_t szFull[MAX_PATH] = {};
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // required, at least MAX_PATH. That case, like a failure (0), returns the path unresolved.
    // Whether the file exists is not tested here.
    const DWORD dwLength = ::GetFullPathNameW(sPath.c_str(), MAX_PATH, szFull, nullptr);
    return dwLength > 0 && dwLength < MAX_PATH ? std::wstring(szFull) : sPath;
}
} // namespace

void RunTokenChecks(CCheckRun& run)
{
    // The expected level depends on elevation, so an elevated process running at system level is
    // reported as a difference.
    const bool bElevated = run.Platform().bElevated;
    const std::optional<std::wstring> level = IntegrityLevel();
    run.Compare(L"token.integrity", bElevated ? L"high (elevated)" : L"medium (not elevated)",
                (level ? *level : std::wstring(L"none")) + (bElevated ? L" (elevated)" : L" (not elevated)"));

    DWORD dwVirtualization = 0;
    const bool bRead = ReadTokenValue(TokenVirtualizationEnabled, dwVirtualization);
    // The kit asks to run asInvoker, which turns virtualization off.
    run.Compare(L"token.virtualization", L"off",
                bRead ? (dwVirtualization != 0 ? L"on" : L"off")
                      : L"cannot be read (error " + std::to_wstring(::GetLastError()) + L")");
}

void RunManifestChecks(CCheckRun& run, const std::vector<std::wstring>& toolFolders)
{
    std::vector<std::wstring> folders = toolFolders;
    wchar_t szSelf[MAX_PATH] = {};
    if (::GetModuleFileNameW(nullptr, szSelf, MAX_PATH) > 0)
        folders.push_back(FolderOf(szSelf));
    const qmfetch::CReachability reach = qmfetch::CheckReachability(L"quillmarsh");
    // The registered DLL's folder counts only when the class is reported as ours and a server path
    // came with it.
    if (reach.bOurClass && reach.serverPath)
        folders.push_back(FolderOf(*reach.serverPath));

    // Shared by all three programs, which is harmless because the entries are full paths including
    // the file name. Folders C:\Kit and c:\kit\. lead to the same qmfetch.exe, which is compared
    // once.
    std::vector<std::wstring> seen;
    for (const wchar_t* pszTool : {L"qmfetch.exe", L"qmlist.exe", L"qmwincheck.exe"})
    {
        const std::wstring sName = std::wstring(L"manifest.") + pszTool;
        bool bFound = false;
        for (const std::wstring& sFolder : folders)
        {
            const std::wstring sFile = FullPath(sFolder + L"\\" + pszTool);
            const bool bSeen = std::any_of(seen.begin(), seen.end(), [&](const std::wstring& sOther) {
                return ::CompareStringOrdinal(sOther.c_str(), -1, sFile.c_str(), -1, TRUE) == CSTR_EQUAL;
            });
            if (bSeen || !::PathFileExistsW(sFile.c_str()))
                continue;
            seen.push_back(sFile);
            bFound = true;
            run.Compare(sName, L"level=asInvoker, uiAccess=false", RequestedLevel(sFile), sFile);
        }
        // Copies in different folders each give a result under the same check name, told apart by
        // the path passed along. Only a program found in no folder is skipped.
        if (!bFound)
            run.Skip(sName, L"level=asInvoker, uiAccess=false",
                     std::wstring(pszTool) + L" is neither beside the kit nor in the folder of the registered DLL "
                                             L"(name its folder with --tools)");
    }
}
} // namespace winchecks
