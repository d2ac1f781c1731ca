// One owner type for every kind of system resource: the close function is a
// template parameter, so each kind (handle, registry key, module, buffer, file
// stream) is a one-line alias and no logic ever calls a close function itself.
#pragma once

#include <utility>

// What an owner holds when it holds nothing: T{} for most kinds. A kind whose
// "none" is another value (file handles: INVALID_HANDLE_VALUE) names a policy
// of its own with the same static Empty().
template <typename T>
struct CZeroIsEmpty
{
    static constexpr T Empty() noexcept { return T{}; }
};

template <typename T, auto Close, class EmptyPolicy = CZeroIsEmpty<T>>
class CUniqueResource
{
public:
    CUniqueResource() noexcept = default;
    explicit CUniqueResource(T value) noexcept : m_value(value) {}
    ~CUniqueResource() { reset(); }

    CUniqueResource(const CUniqueResource&) = delete;
    CUniqueResource& operator=(const CUniqueResource&) = delete;
    CUniqueResource(CUniqueResource&& other) noexcept : m_value(other.release()) {}
    CUniqueResource& operator=(CUniqueResource&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    T get() const noexcept { return m_value; }
    explicit operator bool() const noexcept { return m_value != EmptyPolicy::Empty(); }

    // Closes the held value (if any) and takes ownership of a new one.
    void reset(T value = EmptyPolicy::Empty()) noexcept
    {
        T old = m_value;
        m_value = value;
        if (old != EmptyPolicy::Empty())
            Close(old);
    }

    T release() noexcept
    {
        T value = m_value;
        m_value = EmptyPolicy::Empty();
        return value;
    }

    // For out-parameters of system calls: closes what is held first.
    T* put() noexcept
    {
        reset();
        return &m_value;
    }

private:
    T m_value = EmptyPolicy::Empty();
};
