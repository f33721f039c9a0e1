// Internal seams shared by every subsystem: the argument check, the
// exception guard at the C boundary, owning pointers for malloc'd memory and
// atomic access to the single-byte flags shared with the timer's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace cli::detail {

// Prints the library's assertion message, "<func>() _<line>_: assert fail",
// on standard output.
void assert_fail(const char *func, int line) noexcept;

struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <typename T>
using unique_c_ptr = std::unique_ptr<T, free_deleter>;

// Runs body and turns any exception into the failure value: nothing thrown
// inside the library crosses the C boundary.
template <typename R, typename F>
R guard(R fail, F &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return fail;
    }
}

template <typename T>
inline T load_flag(const T &flag) noexcept {
    return std::atomic_ref<T>(const_cast<T &>(flag)).load(std::memory_order_acquire);
}
template <typename T>
inline void store_flag(T &flag, T value) noexcept {
    std::atomic_ref<T>(flag).store(value, std::memory_order_release);
}

} // namespace cli::detail

// Checks an argument: on failure prints the assertion message and returns
// the failure value from the calling function.
#define CLI_CHECK_ARG(expr, fail)                                   \
    do {                                                            \
        if (!(expr)) {                                              \
            ::cli::detail::assert_fail(__func__, __LINE__);         \
            return fail;                                            \
        }                                                           \
    } while (0)

// The same for functions without a result.
#define CLI_CHECK_ARG_VOID(expr)                                    \
    do {                                                            \
        if (!(expr)) {                                              \
            ::cli::detail::assert_fail(__func__, __LINE__);         \
            return;                                                 \
        }                                                           \
    } while (0)
