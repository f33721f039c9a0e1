// The argument check of the exported functions: on a bad argument the
// library's assertion message, then the function's failure value.
#pragma once

namespace cli::detail {

// Prints the library's assertion message, "<func>() _<line>_: assert fail",
// on standard output.
void assert_fail(const char *func, int line) noexcept;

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
