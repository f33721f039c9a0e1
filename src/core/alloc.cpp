/*
 * Passes each request to the C allocator unless the shared countdown says it must fail. The
 * countdown starts at -1, which means off.
 */
#include "core/alloc.hpp"

#include <atomic>
#include <cstdlib>

namespace cli::detail {
namespace {

std::atomic<long> fail_countdown{-1};

bool should_fail() noexcept {
    long left = fail_countdown.load(std::memory_order_relaxed);
    if (left < 0)
        return false;
    // A failed exchange reloads left, so two threads never spend the same unit. From 2, two
    // allocations pass and the third finds 0 and fails.
    while (left > 0) {
        if (fail_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return false;
        if (left < 0)
            return false;
    }
    return true;
}

} // namespace

void *mem_malloc(std::size_t size) noexcept {
    return should_fail() ? nullptr : std::malloc(size);
}

void *mem_calloc(std::size_t n, std::size_t size) noexcept {
    return should_fail() ? nullptr : std::calloc(n, size);
}

void *mem_realloc(void *p, std::size_t size) noexcept {
    return should_fail() ? nullptr : std::realloc(p, size);
}

void mem_fail_after(long n) noexcept {
    fail_countdown.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

} // namespace cli::detail
