// Seeds the stack protector's canary before libssp's own constructor runs.
// libssp seeds it through the CryptoAPI (CryptAcquireContext loads the RSA
// provider and the libraries behind it, which under Wine took more than half
// of the DLL's load time) and leaves a canary that is already set alone.
// RtlGenRandom is the platform's own random source, the one behind the C
// runtime's rand_s; should it fail, libssp seeds the canary as before.
#include <windows.h>
#include <ntsecapi.h>

extern "C" void* __stack_chk_guard;

namespace
{
// Before every constructor of default priority, libssp's among them; without
// a canary of its own, since it changes the value a canary is checked against.
__attribute__((constructor(101), no_stack_protector)) void SeedStackGuard()
{
    void* pGuard = nullptr;
    if (::RtlGenRandom(&pGuard, sizeof pGuard) && pGuard != nullptr)
        __stack_chk_guard = pGuard;
}
} // namespace
