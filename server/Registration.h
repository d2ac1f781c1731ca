// Registration of the library's one class: the object map's registration
// function for CQuillmarshOLE (the class script, forwards or backwards).
#pragma once

#include <windows.h>

HRESULT UpdateRegistryQuillmarshOLE(BOOL bRegister) noexcept;
