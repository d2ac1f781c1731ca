// How urlmon rewrites a quillmarsh: URL before the handler's Start sees it,
// and how it combines a relative link with a page's URL. The expectations
// are what Wine 8 gives, measured: the handler's rules were tested against
// them, so a line that differs on Windows shows a URL that reaches the
// handler in a form no test has seen.
#pragma once

#include "tools/winchecks/CheckRun.h"

namespace winchecks
{
// Needs COM on the calling thread.
void RunUrlChecks(CCheckRun& run);
} // namespace winchecks
