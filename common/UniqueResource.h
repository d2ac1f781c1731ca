// One owner type for every kind of system resource: the close function is a
// template parameter, so each kind (handle, registry key, module, buffer, file
// stream) is a one-line alias and no logic ever calls a close function itself.
#pragma once

#include <utility>

template <typename T, auto Close>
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
    explicit operator bool() const noexcept { return m_value != T{}; }

    // Closes the held value (if any) and takes ownership of a new one.
    void reset(T value = T{}) noexcept
    {
        T old = m_value;
        m_value = value;
        if (old != T{})
            Close(old);
    }

    T release() noexcept
    {
        T value = m_value;
        m_value = T{};
        return value;
    }

    // For out-parameters of system calls: closes what is held first.
    T* put() noexcept
    {
        reset();
        return &m_value;
    }

private:
    T m_value{};
};
