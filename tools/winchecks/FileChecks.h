// The file system where Wine's answers are not Windows': the other names by
// which a folder opens, which admission refuses when a request uses one
// (not-own-name): the 8.3 short name, which Wine makes by hashing the long
// name and Windows by numbering it, or not at all on a volume without 8.3
// names, and a name with trailing dots and blanks, which both trim; a
// byte-range lock, which Wine does not hold against another handle's read;
// and the move of a new list over a read-only one, which Wine makes.
#pragma once

#include "tools/winchecks/CheckRun.h"

namespace winchecks
{
void RunFileChecks(CCheckRun& run);
} // namespace winchecks
