// UAC's side: this process's token (elevation, integrity level, file and
// registry virtualization), and the manifest of the shipped programs, whose
// requested execution level decides whether Windows virtualizes them. Wine
// applies no UAC: its answers are what it reports, not what it enforces.
#pragma once

#include <string>
#include <vector>

#include "tools/winchecks/CheckRun.h"

namespace winchecks
{
void RunTokenChecks(CCheckRun& run);

// qmfetch.exe, qmlist.exe and the kit's own program in each folder given,
// in the kit's own folder and in the folder of the registered DLL. Needs COM
// on the calling thread.
void RunManifestChecks(CCheckRun& run, const std::vector<std::wstring>& toolFolders);
} // namespace winchecks
