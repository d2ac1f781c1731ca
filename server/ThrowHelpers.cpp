// The DLL's own forms of the helpers through which the standard library's
// inline code throws. libstdc++'s build their exceptions (std::length_error
// and the like) around its reference-counted string, which brings that
// string, the narrow string and std::random_device with it: 80 KB that no
// request uses. Defined here, the library's are not linked (a helper
// missing here would link them again, and both would be defined: the link
// fails). Allocation failures still throw std::bad_alloc, the one type the
// DLL tells apart; the others throw an error of the DLL's own, which every
// COM method and export answers as it answered the library's.
#include <exception>
#include <new>

namespace
{
// A string or vector asked to grow past its largest size, a position past
// its end, a null pointer taken for a string.
class CLibraryError final : public std::exception
{
public:
    explicit CLibraryError(const char* pszWhat) noexcept : m_pszWhat(pszWhat) {}
    const char* what() const noexcept override { return m_pszWhat; }

private:
    const char* m_pszWhat;
};
} // namespace

// NOLINTBEGIN(cert-dcl58-cpp): these replace the library's own definitions
// in this DLL alone, with the library's signatures.
namespace std
{
void __throw_bad_alloc()
{
    throw std::bad_alloc();
}

void __throw_bad_array_new_length()
{
    throw std::bad_array_new_length();
}

void __throw_length_error(const char* pszWhat)
{
    throw CLibraryError(pszWhat);
}

void __throw_logic_error(const char* pszWhat)
{
    throw CLibraryError(pszWhat);
}

// The message keeps its format: nothing reads it.
void __throw_out_of_range_fmt(const char* pszFormat, ...)
{
    throw CLibraryError(pszFormat);
}
} // namespace std
// NOLINTEND(cert-dcl58-cpp)
