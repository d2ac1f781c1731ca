// A DLL linked as Quillmarsh.dll is, whose exceptions are thrown and caught
// inside it: by its own code, and by the C++ library linked in (whose unwind
// tables come last in the link).
#include <stdexcept>
#include <vector>

namespace
{
__attribute__((noinline)) int Throw(int nValue)
{
    if (nValue > 0)
        throw std::runtime_error("probe");
    return nValue;
}

__attribute__((noinline)) int Nested(int nValue)
{
    std::vector<int> values(1, nValue);
    return Throw(values.at(0)) + 1; // unwinds through the vector's destructor
}
} // namespace

// 1: the DLL's own throw came back; 2: the C++ library's did; 0: neither.
extern "C" __declspec(dllexport) int QmCatchInside(int nKind) noexcept
{
    try
    {
        if (nKind == 1)
            return Nested(nKind);
        return std::vector<int>().at(static_cast<unsigned>(nKind));
    }
    catch (const std::runtime_error&)
    {
        return 1;
    }
    catch (const std::out_of_range&)
    {
        return 2;
    }
    return 0;
}
