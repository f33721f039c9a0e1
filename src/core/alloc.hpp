// The library's allocation seam.  Every allocation of the library goes
// through these wrappers so that tests can make the n-th one fail and drive
// the "no memory" paths, as a small device does when it runs out.
#pragma once

#include <cstddef>

namespace cli::detail {

void *mem_malloc(std::size_t size) noexcept;
void *mem_calloc(std::size_t n, std::size_t size) noexcept;
void *mem_realloc(void *p, std::size_t size) noexcept;

// Test hook: the next `n` allocations succeed and the ones after fail,
// until it is called again with a negative n (the default: never fail).
void mem_fail_after(long n) noexcept;

} // namespace cli::detail
