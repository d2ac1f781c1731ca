// The product list's two mutexes as the handler's reader makes them, for a
// list of its own in a temporary folder: both names exist while a reader is
// bound, every reader (everyone, app containers) may wait and let go, the
// low integrity label, and whether a reader at low integrity can take them.
// Wine keeps the label it is given and enforces none.
#pragma once

#include "tools/winchecks/CheckRun.h"

namespace winchecks
{
void RunMutexChecks(CCheckRun& run);

// For a manual check: owns both mutexes of the product list the handler
// reads (as a writer does) until the person presses Enter. Answers the
// process's exit code.
int HoldListMutexes();
} // namespace winchecks
