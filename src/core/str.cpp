// Heap strings, character classes and number reading.
#include "vx-cli/cli_str.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "core/chars.hpp"

using cli::detail::mem_malloc;
using cli::detail::mem_realloc;

using cli::detail::is_blank_or_tab;

namespace {
// s[1] is read only once s[0] is '0', so an empty string is not read past its terminator.
bool has_hex_prefix(const char *s) noexcept { return s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }
} // namespace

extern "C" {

char *cli_strdup(const char *s) noexcept {
    if (s == nullptr)
        return nullptr;
    std::size_t n = std::strlen(s);
    auto *copy = static_cast<char *>(mem_malloc(n + 1));
    if (copy != nullptr)
        std::memcpy(copy, s, n + 1);
    return copy;
}

char *cli_strndup(const char *s, uint32_t n) noexcept {
    if (s == nullptr)
        return nullptr;
    // Widened before the addition: in 32 bits the largest n plus 1 would wrap to 0.
    auto *copy = static_cast<char *>(mem_malloc(static_cast<std::size_t>(n) + 1));
    if (copy == nullptr)
        return nullptr;
    // strncpy zero-fills after a shorter s, as the contract asks.
    std::strncpy(copy, s, n);
    // strncpy writes no terminator when s has n characters or more.
    copy[n] = '\0';
    return copy;
}

// Appends at most n characters of s; a NULL *dst counts as an empty string. When memory runs out,
// *dst keeps its old text and the caller is not told. s must not point into *dst, because growing
// may move that block.
void cli_strncat(char **dst, const char *s, uint32_t n) noexcept {
    if (dst == nullptr || s == nullptr)
        return;
    std::size_t add = strnlen(s, n);
    std::size_t have = *dst != nullptr ? std::strlen(*dst) : 0;
    auto *grown = static_cast<char *>(mem_realloc(*dst, have + add + 1));
    if (grown == nullptr)
        return;
    std::memcpy(grown + have, s, add);
    grown[have + add] = '\0';
    *dst = grown;
}

void cli_strcat(char **dst, const char *s) noexcept {
    if (s != nullptr)
        cli_strncat(dst, s, static_cast<uint32_t>(std::strlen(s)));
}

void *cli_strrealloc(void *p, uint32_t size) noexcept {
    return mem_realloc(p, size);
}

void cli_strfree(void *p) noexcept {
    std::free(p);
}

char *cli_strtrim(char *s) noexcept {
    if (s == nullptr)
        return nullptr;
    char *start = s;
    while (is_blank_or_tab(*start))
        ++start;
    std::size_t n = std::strlen(start);
    while (n > 0 && is_blank_or_tab(start[n - 1]))
        --n;
    // The text moves to the front of the buffer, so the returned pointer is still the one the
    // caller allocated. Source and target may overlap, hence memmove: "  ab " has start at s + 2
    // and n = 2, and becomes "ab".
    std::memmove(s, start, n);
    s[n] = '\0';
    return s;
}

uint8_t cli_isupper(const char *s) noexcept {
    return s != nullptr && cli::detail::is_upper_text(s) ? 1 : 0;
}

uint8_t cli_iskeyword(const char *s) noexcept {
    return s != nullptr && cli::detail::is_keyword_text(s) ? 1 : 0;
}

uint8_t cli_is_digital(const char *s) noexcept {
    return s != nullptr && cli::detail::is_digital_text(s) ? 1 : 0;
}

uint64_t cli_str2num(const char *s) noexcept {
    if (s == nullptr)
        return 0;
    unsigned long long value = 0;
    // A bare "0x" has no digits after the prefix, so it takes the decimal branch, which reads its
    // "0". "0x1f" gives 31, and "12ab" gives 12 because reading stops at the first character that
    // is no digit.
    if (std::strlen(s) > 2 && has_hex_prefix(s)) {
        if (std::sscanf(s, "%llx", &value) != 1)
            return 0;
    } else if (std::sscanf(s, "%llu", &value) != 1) {
        return 0;
    }
    return value;
}

uint32_t cli_get_char_count(const char *s, char c) noexcept {
    if (s == nullptr)
        return 0;
    uint32_t n = 0;
    for (; *s != '\0'; ++s)
        if (*s == c)
            ++n;
    return n;
}

} // extern "C"
