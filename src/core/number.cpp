/*
 * Turns decimal and 0x-prefixed text into 64-bit values, and takes the two bounds out of a range
 * item. Plain numbers are converted in one pass over the bytes. For other text the length-based
 * reader falls back to cli_str2num() on a terminated copy, while the stop-byte reader returns
 * nullptr and leaves the fallback to its caller. Too large a number reads as UINT64_MAX, with the
 * overflow reported apart because that value is also a number in its own right.
 */
#include "core/number.hpp"

#include <cstring>

#include "vx-cli/cli_str.h"

namespace cli::detail {
namespace {

// The value of every hexadecimal digit, -1 for every other byte.
constexpr struct hex_table {
    int8_t value[256];
    constexpr hex_table() : value{} {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                       : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                              : static_cast<int8_t>(-1);
    }
} kHex;

// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
int hex_value(char c) noexcept { return kHex.value[static_cast<unsigned char>(c)]; }

// The fast paths cover the words the matchers meet (plain digits, or "0x"
// and hex digits); they saturate on overflow as strtoull() does, and say so
// in `overflow`.
bool fast_parse(const char *s, std::size_t n, uint64_t &out, bool &overflow) noexcept {
    overflow = false;
    if (n > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        uint64_t v = 0;
        for (std::size_t i = 2; i < n; ++i) {
            int d = hex_value(s[i]);
            if (d < 0)
                return false;
            // Once one of the top four bits is set, the shift would drop it: sixteen f digits
            // still fit, a seventeenth sets overflow. The loop goes on, since a later bad digit
            // still makes this no number.
            if (v > (UINT64_MAX >> 4))
                overflow = true;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
        out = overflow ? UINT64_MAX : v;
        return true;
    }
    if (n == 0)
        return false;
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // Tests v * 10 + d before computing it. With v at 1844674407370955161, a 5 gives exactly
        // UINT64_MAX and passes, while a 6 lowers the quotient by one and counts as overflow.
        if (v > (UINT64_MAX - d) / 10)
            overflow = true;
        v = v * 10 + d;
    }
    out = overflow ? UINT64_MAX : v;
    return true;
}

} // namespace

// value is written only on success, but overflow is reset by each call and may be set even when
// nullptr comes back.
const char *plain_number_until(const char *p, char stop, uint64_t &value, bool &overflow) noexcept {
    // As fast_parse() over the bytes before stop, without measuring them
    // first.
    uint64_t v = 0;
    overflow = false;
    const char *q = p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && p[2] != stop && p[2] != '\0') {
        for (q = p + 2; *q != stop; ++q) {
            const int d = hex_value(*q); // the string's end is no digit either
            if (d < 0)
                return nullptr;
            if (v > (UINT64_MAX >> 4))
                overflow = true;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
    } else {
        if (*q == stop)
            return nullptr;
        for (; *q != stop; ++q) {
            if (*q < '0' || *q > '9')
                return nullptr;
            const auto d = static_cast<uint64_t>(*q - '0');
            if (v > (UINT64_MAX - d) / 10)
                overflow = true;
            v = v * 10 + d;
        }
    }
    value = overflow ? UINT64_MAX : v;
    return q;
}

uint64_t str2num_n(const char *s, std::size_t n) noexcept {
    uint64_t v = 0;
    bool overflow = false;
    if (fast_parse(s, n, v, overflow))
        return v;
    // Anything else (signs, blanks, trailing letters) takes the general path.
    char buf[96];
    // buf holds at most 95 bytes plus the terminator that the general path needs.
    if (n >= sizeof(buf)) {
        char *copy = cli_strndup(s, static_cast<uint32_t>(n));
        v = cli_str2num(copy);
        cli_strfree(copy);
        return v;
    }
    std::memcpy(buf, s, n);
    buf[n] = '\0';
    return cli_str2num(buf);
}

bool number_fits(const char *s, std::size_t n) noexcept {
    uint64_t v = 0;
    bool overflow = false;
    return !fast_parse(s, n, v, overflow) || !overflow;
}

bool range_bounds(const char *text, uint64_t &lo, uint64_t &hi) noexcept {
    std::size_t n = std::strlen(text);
    if (n < 2)
        return false;
    const char *p = text + 1;
    const char *stop = text + n - 1;
    uint64_t bounds[2];
    int fields = 0;
    // Fields past the second are ignored: "<1-5-9>" gives 1 and 5, while "<5>" fails in the search
    // for a second field.
    while (fields < 2) {
        while (p < stop && *p == '-')
            ++p;
        if (p >= stop)
            return false;
        const char *field = p;
        while (p < stop && *p != '-')
            ++p;
        bounds[fields++] = str2num_n(field, static_cast<std::size_t>(p - field));
    }
    lo = bounds[0];
    hi = bounds[1];
    return true;
}

} // namespace cli::detail
