// What the tools ask of their own process's token.
#pragma once

namespace tools
{
// True when this process runs elevated (an administrator's full token).
bool IsElevated() noexcept;
} // namespace tools
