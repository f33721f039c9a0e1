// The terminal's own formatting of the short formats it writes most: the
// prompt and the line, echoed keys, cursor movements and the rows of the
// help listing.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace cli::detail {

// Formats into dst (cap bytes, NUL-terminated) the way vsnprintf does when
// the format holds only text, "%%", "%c", "%d", "%s", "%*s" and "%-*s";
// the length, or -1 when the format holds anything else, a string argument
// is NULL or the text does not fit: the caller then leaves it to vsnprintf
// with its own, untouched argument list.
int format_simple(char *dst, std::size_t cap, const char *fmt, va_list ap) noexcept;

} // namespace cli::detail
