// Atomic access to plain fields of the public records that two threads
// share: the session's flags and timer handle, which the host's timer
// changes from its own thread, and the published node indexes.  The
// records stay plain C; the library reads them with acquire and writes
// them with release order.
#pragma once

#include <atomic>

namespace cli::detail {

template <typename T>
inline T load_acquire(const T &field) noexcept {
    return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_acquire);
}

template <typename T>
inline void store_release(T &field, T value) noexcept {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

} // namespace cli::detail
