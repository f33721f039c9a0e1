/*
 * Prints the report of a failed argument check and flushes it at once.
 */
#include "core/check.hpp"

#include <cstdio>

namespace cli::detail {

void assert_fail(const char *func, int line) noexcept {
    std::printf("%s() _%d_: assert fail\n", func, line);
    std::fflush(stdout);
}

} // namespace cli::detail
