// URLDownloadToCacheFileW for a URL the person names, called on a thread of
// a single-threaded apartment, as most hosts call it, and on one of the
// multithreaded apartment, as a service or a host's worker thread does;
// what it should give is what the handler's own decision on that URL says
// (served: the file's size; refused: the code).
#pragma once

#include <string>

#include "tools/winchecks/CheckRun.h"

namespace winchecks
{
// sUrl empty: skipped. Needs COM on the calling thread, for the decision.
void RunDownloadChecks(CCheckRun& run, const std::wstring& sUrl);

// For a manual check: the URL downloaded on this thread, in a
// single-threaded apartment as most hosts download, then its file held open
// for reading (as a viewer of the cached file holds it) until the person
// presses Enter. Answers the process's exit code.
int HoldDownloadedFile(const std::wstring& sUrl);
} // namespace winchecks
