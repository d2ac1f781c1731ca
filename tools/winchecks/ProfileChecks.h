// Whether the profile functions read a product list as qmlist writes and
// reads it: UTF-8 with a byte-order mark (Wine's read it; whether Windows'
// do no test here shows), and UTF-16LE with its mark, qmlist's own. Each
// list is written in a folder of its own and read by the handler's reader.
#pragma once

#include "tools/winchecks/CheckRun.h"

namespace winchecks
{
void RunProfileChecks(CCheckRun& run);
} // namespace winchecks
