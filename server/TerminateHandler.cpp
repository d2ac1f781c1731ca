// The DLL's own default terminate handler. libstdc++'s names the type of the
// exception on standard error through the demangler, which is a sixth of the
// DLL; a DLL in a browser's process has no standard error to read, and no
// exception is meant to get that far (COM methods and exports let none out).
// Defined here, the library's is not linked. It aborts, as the library's does
// once it has printed.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx
{
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx
