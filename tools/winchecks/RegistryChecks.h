// The registry as the handler's registration meets it: where its class is
// registered (machine-wide, per user, in which view), whether this process's
// COM sees it (Windows loads no per-user class into an elevated process;
// Wine merges no per-user class at all), where the type library of a
// per-user registration went, and which keys under the classes the two
// registry views share, on which the x64 package's rows rest.
#pragma once

#include "tools/winchecks/CheckRun.h"

namespace winchecks
{
// Needs COM on the calling thread.
void RunRegistryChecks(CCheckRun& run);
} // namespace winchecks
