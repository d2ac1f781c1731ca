// qmwincheck: the Windows check kit's program. Checks on the machine it runs
// on what the tests under Wine cannot show, one line per check (see
// CheckRun.h), and prints what needs a person as manual lines with their
// steps. winchecks.cmd runs it in each bitness. Exit code: 0 when nothing
// differs, 1 when some check does, 2 for a bad command line.
//
// Usage: qmwincheck [--url URL] [--tools FOLDER]... [--no-manual]
//        qmwincheck --hold-file URL     (for a manual check)
//        qmwincheck --hold-list         (for a manual check)
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include "QuillmarshVersion.h"
#include "common/ApartmentScope.h"
#include "tools/winchecks/CheckRun.h"
#include "tools/winchecks/DownloadCheck.h"
#include "tools/winchecks/FileChecks.h"
#include "tools/winchecks/MutexChecks.h"
#include "tools/winchecks/ProfileChecks.h"
#include "tools/winchecks/RegistryChecks.h"
#include "tools/winchecks/TokenChecks.h"
#include "tools/winchecks/UrlChecks.h"

namespace
{
using namespace winchecks;

// Shown for any command line that ParseOptions rejects, so a new option has to be added in both
// places.
constexpr wchar_t kUsage[] =
    L"usage: qmwincheck [--url URL] [--tools FOLDER]... [--no-manual]\n"
    L"       qmwincheck --hold-file URL    downloads URL and holds its file open until Enter\n"
    L"       qmwincheck --hold-list        owns the product list's mutexes until Enter\n"
    L"--url names a served file of an installed product (quillmarsh://Product/page.html); --tools a folder\n"
    L"holding qmfetch.exe and qmlist.exe, whose manifests are checked.\n";

// The defaults describe a full run of the checks, manual lines included. A non-empty sHoldFile or
// a set bHoldList makes wmain hold something instead of checking.
struct COptions
{
    // May stay empty; RunChecks hands it to RunDownloadChecks as it is.
    std::wstring sUrl;
    std::vector<std::wstring> toolFolders;
    bool bManual = true;
    std::wstring sHoldFile;
    bool bHoldList = false;
};

// Refuses the whole command line at the first argument it does not know. The options may be partly
// filled by then, so they are of use only when the result is true.
bool ParseOptions(int argc, wchar_t** argv, COptions& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::wstring sArg = argv[i];
        // An option that needs a value but stands last matches no branch and is rejected: with
        // "--url" alone, i is 1 and argc is 2. A value is taken as it stands, even if it starts
        // with dashes. A repeated --url overwrites the earlier one, while --tools collects
        // folders.
        const bool bHasValue = i + 1 < argc;
        if (sArg == L"--url" && bHasValue)
            options.sUrl = argv[++i];
        else if (sArg == L"--tools" && bHasValue)
            options.toolFolders.emplace_back(argv[++i]);
        else if (sArg == L"--no-manual")
            options.bManual = false;
        else if (sArg == L"--hold-file" && bHasValue)
            options.sHoldFile = argv[++i];
        else if (sArg == L"--hold-list")
            options.bHoldList = true;
        else
            return false;
    }
    return true;
}

// The system's own version: GetVersionExW answers what the manifest names.
std::wstring SystemVersion()
{
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    // Looked up at run time. ntdll.dll is loaded in every Windows process, so the module handle
    // needs neither loading nor freeing.
    const auto pfnGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info = {};
    // The function reads the size to learn which version of the structure it was given, so it must
    // be set before the call.
    info.dwOSVersionInfoSize = sizeof info;
    // The function returns an NTSTATUS, where 0 means success.
    if (pfnGetVersion == nullptr || pfnGetVersion(&info) != 0)
        return L"Windows (version unknown)";
    return L"Windows " + std::to_wstring(info.dwMajorVersion) + L"." + std::to_wstring(info.dwMinorVersion) + L"." +
           std::to_wstring(info.dwBuildNumber);
}

// Writes one line beginning with #, as the closing count does, for example "on Windows 10.0.19045,
// 64-bit, not elevated" after the kit's version and bitness. It records the conditions under which
// the results below it were obtained.
void WriteHeader(const CCheckRun& run)
{
    const CPlatform& platform = run.Platform();
    std::wstring sText = L"# qmwincheck " QM_VERSION_TEXT L" (" + std::wstring(KitBitness()) + L") on " +
                         SystemVersion() + (platform.b64BitSystem ? L", 64-bit" : L", 32-bit");
    if (platform.wineVersion)
        sText += L", under Wine " + *platform.wineVersion;
    sText += platform.bElevated ? L", elevated" : L", not elevated";
    WriteOut(sText + L"\r\n");
}

// Performs nothing itself: each entry passes a name, the expected outcome and the steps for a
// person. The steps quote this program's own options, so renaming --hold-file or --hold-list means
// changing these texts as well.
void RunManualChecks(CCheckRun& run)
{
    run.Manual(L"manual.served-file-through-upgrade",
               L"the product's installer replaces the file or asks to close the program that holds it; once it is "
               L"let go, a fetch gives the new file",
               L"1) qmwincheck --hold-file quillmarsh://Product/some-file (holds the file urlmon hands a host open, "
               L"read sharing only, as a viewer of the cached file does; note whether it is the product's own file or "
               L"a copy in the cache); 2) upgrade Product with its installer and note what it "
               L"says (files in use, restart needed); 3) press Enter in the first window; 4) qmfetch --out new.bin "
               L"quillmarsh://Product/some-file and compare new.bin with the new version's file");
    run.Manual(L"manual.mutex-across-sessions",
               L"a writer in one session keeps readers and writers of every other session out (the Global\\ mutex)",
               L"1) in one user's session: qmwincheck --hold-list; 2) in another user's session (switch user or "
               L"a remote desktop): qmlist show and qmfetch --explain quillmarsh://Product/index.html both say a "
               L"writer holds the list; 3) in session 0: schtasks /create /tn QmCheck /sc once /st 23:59 /ru SYSTEM "
               L"/tr \"cmd /c qmlist.exe show > %SystemRoot%\\Temp\\qmcheck.txt 2>&1\" (qmlist.exe with its full "
               L"path), schtasks /run /tn QmCheck, read %SystemRoot%\\Temp\\qmcheck.txt (the same answer), "
               L"schtasks /delete /tn QmCheck /f; 4) press Enter in the first window");
    run.Manual(L"manual.host-page",
               L"the page, its styles, scripts and images show as they do in the suite",
               L"in a program that shows pages through the system's web browser control (the suite's own help "
               L"viewer), open quillmarsh://Product/index.html, follow its links, and compare with qmfetch --check "
               L"quillmarsh://Product/index.html");
    // Must be done without elevation, since an elevated token could be granted the write.
    // VirtualStore is where Windows redirects refused writes of programs it virtualizes, so a
    // folder there would mean that the write had gone to a private copy instead of failing.
    run.Manual(L"manual.standard-user-list-write",
               L"qmlist add fails with access denied; nothing appears under %LOCALAPPDATA%\\VirtualStore",
               L"as a standard user, not elevated: qmlist add QmCheckProduct, then dir /s "
               L"\"%LOCALAPPDATA%\\VirtualStore\" (no Tavrin Suite folder)");
}

int RunChecks(const COptions& options)
{
    CCheckRun run(ReadPlatform());
    // Written before COM is initialised, so that the output names the machine even when the run
    // ends right after it.
    WriteHeader(run);
    // urlmon's parsing, the decision's diagnosis and COM's class lookup
    // need the thread in an apartment.
    const CApartmentScope apartment;
    // Ends with 1, the same exit code as for differing checks, although none has run; the message
    // tells the two apart. On success the scope lasts until the function returns, so every check
    // below runs inside the apartment.
    if (FAILED(apartment.Result()))
    {
        WriteOut(L"qmwincheck: COM cannot be initialised: " + ResultText(apartment.Result()) + L"\r\n");
        return 1;
    }
    RunUrlChecks(run);
    RunProfileChecks(run);
    RunDownloadChecks(run, options.sUrl);
    RunMutexChecks(run);
    RunTokenChecks(run);
    RunManifestChecks(run, options.toolFolders);
    RunRegistryChecks(run);
    RunFileChecks(run);
    // The manual lines come after all automatic checks, and --no-manual leaves out just these.
    if (options.bManual)
        RunManualChecks(run);
    // Read only now, because each group above may still add to the count kept in run.
    WriteOut(L"# " + std::to_wstring(run.Differences()) + L" checks differ\r\n");
    return run.Differences() == 0 ? 0 : 1;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    COptions options;
    if (!ParseOptions(argc, argv, options))
    {
        WriteError(kUsage);
        return 2;
    }
    // The holding modes come before the checks and replace them, and their result becomes the exit
    // code. If both are given, --hold-file wins; --url, --tools and --no-manual then have no
    // effect.
    if (!options.sHoldFile.empty())
        return HoldDownloadedFile(options.sHoldFile);
    if (options.bHoldList)
        return HoldListMutexes();
    return RunChecks(options);
}
