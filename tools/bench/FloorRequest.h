// The floor of one request: the platform calls a request cannot do without,
// made directly and in the handler's order, and one plain read of the file
// into a new buffer of its size. Nothing is kept between calls.
#pragma once

#include <string>
#include <vector>

namespace bench
{
// Answers the number of bytes read, or -1 when the request would be refused
// or the file cannot be read. With pCopy, the bytes are appended to it (for
// the check before timing).
long long FloorRequest(const std::wstring& sRequestPath, std::vector<unsigned char>* pCopy = nullptr);
} // namespace bench
