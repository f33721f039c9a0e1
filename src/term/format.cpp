// Most of what a session writes is a prompt and a line ("%s%s"), an echoed
// key, a cursor movement ("%c[%dD") or a row of the help listing
// ("  %-*s\t- %s\n").  The C library's formatter costs more than the rest
// of such a key's answer put together, so these few forms are expanded
// here; every other format still goes to vsnprintf.
#include "term/format.hpp"

#include <climits>
#include <cstring>

namespace cli::detail {

namespace {

class writer {
  public:
    writer(char *dst, std::size_t cap) noexcept : dst_(dst), cap_(cap) {}

    bool put(const char *s, std::size_t n) noexcept {
        if (n >= cap_ - len_)
            return false;
        std::memcpy(dst_ + len_, s, n);
        len_ += n;
        return true;
    }
    bool fill(char c, std::size_t n) noexcept {
        if (n >= cap_ - len_)
            return false;
        std::memset(dst_ + len_, c, n);
        len_ += n;
        return true;
    }
    int finish() noexcept {
        dst_[len_] = '\0';
        return static_cast<int>(len_);
    }

  private:
    char *dst_;
    std::size_t cap_;
    std::size_t len_ = 0;
};

bool put_decimal(writer &w, int value) noexcept {
    char digits[16];
    char *p = digits + sizeof(digits);
    long long v = value;
    bool negative = v < 0;
    if (negative)
        v = -v;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        *--p = '-';
    return w.put(p, static_cast<std::size_t>(digits + sizeof(digits) - p));
}

} // namespace

int format_simple(char *dst, std::size_t cap, const char *fmt, va_list ap) noexcept {
    if (cap == 0 || cap > INT_MAX)
        return -1;
    va_list args;
    va_copy(args, ap);
    writer w(dst, cap);
    bool ok = true;
    const char *p = fmt;
    while (ok && *p != '\0') {
        const char *pct = std::strchr(p, '%');
        std::size_t run = pct != nullptr ? static_cast<std::size_t>(pct - p) : std::strlen(p);
        ok = w.put(p, run);
        p += run;
        if (!ok || *p == '\0')
            break;
        ++p; // the '%'
        bool left = false;
        bool width_given = false;
        long width = 0;
        if (p[0] == '-' && p[1] == '*') {
            left = true;
            ++p;
        }
        if (*p == '*') {
            width_given = true;
            width = va_arg(args, int);
            ++p;
            if (width < 0) {
                left = true;
                width = -width;
            }
        }
        const char conv = *p++;
        if (width_given && conv != 's') {
            ok = false;
            break;
        }
        switch (conv) {
        case '%':
            ok = w.put("%", 1);
            break;
        case 'c': {
            char c = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
            ok = w.put(&c, 1);
            break;
        }
        case 'd':
            ok = put_decimal(w, va_arg(args, int));
            break;
        case 's': {
            const char *s = va_arg(args, const char *);
            if (s == nullptr) {
                ok = false;
                break;
            }
            std::size_t n = std::strlen(s);
            std::size_t pad = static_cast<std::size_t>(width) > n ? static_cast<std::size_t>(width) - n : 0;
            ok = (left || w.fill(' ', pad)) && w.put(s, n) && (!left || w.fill(' ', pad));
            break;
        }
        default:
            ok = false;
            break;
        }
    }
    va_end(args);
    return ok ? w.finish() : -1;
}

} // namespace cli::detail
