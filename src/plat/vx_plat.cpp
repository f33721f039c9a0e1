// Stand-in for the platform library libvx-plat-user.so off the chip: the
// three calls the CLI makes, with the behaviour its call sites rely on.
#include "vx-plat/vx_plat.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<uint32_t> event_dest{0};
}

extern "C" {

int64_t vx_strtol(const char *word) noexcept {
    if (word == nullptr)
        return 0;
    // Decimal words are decimal, also with leading zeros; "0x"/"0X" words
    // are hexadecimal.  Values beyond 64 bits saturate.
    if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        return static_cast<int64_t>(std::strtoull(word + 2, nullptr, 16));
    return static_cast<int64_t>(std::strtoull(word, nullptr, 10));
}

int vx_printf(const char *fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
    return n;
}

int32_t vx_event_dest_set(uint32_t dest) noexcept {
    event_dest.store(dest, std::memory_order_relaxed);
    return 0;
}

} // extern "C"
