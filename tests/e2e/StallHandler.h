// The class id of the test scheme handler qmstall: (StallHandler.cpp).
#pragma once

#include <guiddef.h>

// {3E0F5B21-7C4A-4D9B-8E62-1A5D0C9F7B34}
inline constexpr GUID CLSID_StallHandler = {0x3e0f5b21, 0x7c4a, 0x4d9b, {0x8e, 0x62, 0x1a, 0x5d, 0x0c, 0x9f, 0x7b, 0x34}};
inline constexpr wchar_t kStallHandlerClsid[] = L"{3E0F5B21-7C4A-4D9B-8E62-1A5D0C9F7B34}";
