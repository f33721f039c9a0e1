// Parameter checks by tag type.
#include <cstring>

#include "core/chars.hpp"
#include "core/check.hpp"
#include "core/number.hpp"
#include "vx-cli/cli_match.h"

namespace {

// Decides whether a typed word fits a parameter of a given tag type. cli_check_param_valid() picks
// the checker from g_param_check by the type number; the checkers share one signature, keep no
// state and answer 1 or 0. The keyword and range checkers compare the word with the item's text,
// while the address checkers look at the word alone. Ranges are decided in range_accepts(), which
// falls back on cli_param_check_number() for words its quick scan cannot read.
constexpr auto is_dec = cli::detail::is_dec_char;
constexpr auto is_hex = cli::detail::is_hex_char;

} // namespace

extern "C" {

// The index is the tag type, so the order is fixed. A null entry, like a type of 7 or more, means
// that any word is accepted.
const cli_param_check_fn g_param_check[7] = {
    nullptr,
    cli_param_check_keyword,
    nullptr,
    cli_param_check_range,
    cli_param_check_mac,
    cli_param_check_ipv4,
    cli_param_check_ipv6,
};

uint8_t cli_check_param_valid(uint8_t type, const char *text, const char *word) noexcept {
    CLI_CHECK_ARG(text != nullptr && word != nullptr, 0);
    if (type >= sizeof(g_param_check) / sizeof(g_param_check[0]) || g_param_check[type] == nullptr)
        return 1;
    return g_param_check[type](text, word);
}

uint8_t cli_param_check_keyword(const char *text, const char *word) noexcept {
    CLI_CHECK_ARG(text != nullptr && word != nullptr, 0);
    return std::strcmp(text, word) == 0 ? 1 : 0;
}

// The prefix chooses the digit set: 0x1F passes, 1F without it does not. Only the characters are
// judged, not the size of the number.
uint8_t cli_param_check_number(const char * /*text*/, const char *word) noexcept {
    CLI_CHECK_ARG(word != nullptr, 0);
    const char *p = word;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        for (p += 2; *p != '\0'; ++p)
            if (!is_hex(*p))
                return 0;
        return 1;
    }
    for (; *p != '\0'; ++p)
        if (!is_dec(*p))
            return 0;
    return 1;
}

uint8_t cli_param_check_range(const char *text, const char *word) noexcept {
    CLI_CHECK_ARG(text != nullptr && word != nullptr, 0);
    return cli::detail::range_accepts(text, word) ? 1 : 0;
}

// In 00:1a:2b:3c:4d:5e the first colon comes after 2 digits (2 / 2 = 0 + 1) and the fifth after 10
// (10 / 2 = 4 + 1). A leading colon or two in a row break that equation; a sixth colon at the end
// is caught by the final count.
uint8_t cli_param_check_mac(const char *text, const char *word) noexcept {
    CLI_CHECK_ARG(text != nullptr && word != nullptr, 0);
    unsigned digits = 0;
    unsigned colons = 0;
    for (const char *p = word; *p != '\0'; ++p) {
        if (is_hex(*p)) {
            ++digits;
        } else if (*p == ':') {
            // The k-th colon follows the 2k-th or the (2k+1)-th digit.
            if (digits == 0 || digits / 2 != colons + 1)
                return 0;
            ++colons;
        } else {
            return 0;
        }
    }
    return digits == 12 && colons == 5 ? 1 : 0;
}

uint8_t cli_param_check_ipv4(const char *text, const char *word) noexcept {
    CLI_CHECK_ARG(text != nullptr && word != nullptr, 0);
    unsigned dots = 0;
    unsigned part_digits = 0;
    unsigned part_value = 0;
    const char *p = word;
    for (; *p != '\0'; ++p) {
        if (is_dec(*p)) {
            // The digit limit refuses 0001, which the value test would let through; 256 passes
            // here and fails the value test.
            if (++part_digits > 3)
                return 0;
            part_value = part_value * 10 + static_cast<unsigned>(*p - '0');
            if (part_value > 255)
                return 0;
        } else if (*p == '.') {
            if (part_digits == 0) // first, or right after another dot
                return 0;
            ++dots;
            part_digits = 0;
            part_value = 0;
        } else {
            return 0;
        }
    }
    return dots == 3 && part_digits > 0 ? 1 : 0;
}

uint8_t cli_param_check_ipv6(const char *text, const char *word) noexcept {
    CLI_CHECK_ARG(text != nullptr && word != nullptr, 0);
    const std::size_t len = std::strlen(word);
    // The states below look only for colons and dots, so other characters have to be ruled out
    // first.
    if (std::strspn(word, "0123456789abcdefABCDEF:.%") != len)
        return 0;

    enum { start, colon, second_colon, group, dot } state = start;
    int groups = 0;
    int colons = 0;
    int double_colons = 0;
    std::size_t group_start = 0;
    std::size_t i = 0;
    while (i < len) {
        const char next = i + 1 < len ? word[i + 1] : '\0';
        switch (state) {
        case start:
            if (word[i] != ':') {
                group_start = i;
                state = group;
            } else {
                if (next != ':' && next != '\0')
                    return 0;
                // Eight groups have seven colons, but a double colon at either end would bring one
                // more. Starting at -1 makes up for it here, so ::1:2:3:4:5:6:7 counts 7; at the
                // end of the word the second colon is not counted.
                --colons;
                state = colon;
            }
            continue; // without advancing
        case colon:
            ++colons;
            if (next == ':') {
                state = second_colon;
            } else {
                group_start = i + 1;
                state = group;
            }
            break;
        case second_colon:
            // Only one double colon may appear, and a third colon in a row is refused. It counts
            // as one group, as it stands for omitted ones: fe80::1 gives 3.
            if (double_colons > 0 || next == ':')
                return 0;
            if (next != '\0')
                ++colons;
            group_start = i + 1;
            ++double_colons;
            ++groups;
            state = group;
            break;
        case group:
            if (next == ':' || next == '\0') {
                // i is on the group's last character, so for fe80 at the start of the word this is
                // 3 - 0 + 1 = 4, the longest allowed.
                if (i - group_start + 1 > 4)
                    return 0;
                ++groups;
                state = colon;
            } else if (next == '.') {
                state = dot;
            }
            break;
        case dot:
            state = group;
            break;
        }
        if (groups > 8 || colons > 7)
            return 0;
        ++i;
    }
    return 1;
}

} // extern "C"

namespace cli::detail {

bool range_accepts(const char *text, const char *word) noexcept {
    // The usual item, "<lo-hi>" with plain bounds, and a word of plain
    // digits are read in one pass each; anything else the general way.
    // A number beyond 64 bits is out of every range, also of one that ends
    // at the largest 64-bit value, which it would otherwise read as.
    uint64_t value = 0;
    bool overflow = false;
    if (plain_number_until(word, '\0', value, overflow) == nullptr) {
        if (!cli_param_check_number(text, word))
            return false;
        value = str2num_n(word, std::strlen(word));
    } else if (overflow) {
        return false;
    }
    uint64_t lo = 0;
    uint64_t hi = 0;
    bool big = false; // bounds beyond 64 bits read as the largest value
    // For <1-4094> the first scan stops at the dash with lo 1, the second at the closing bracket
    // with hi 4094, so the word 100 is accepted. Both bounds are inclusive. If either scan fails
    // or text follows the bracket, range_bounds() reads both bounds anew.
    const char *dash = text[0] == '<' ? plain_number_until(text + 1, '-', lo, big) : nullptr;
    const char *end = dash != nullptr ? plain_number_until(dash + 1, '>', hi, big) : nullptr;
    if ((end == nullptr || end[1] != '\0') && !range_bounds(text, lo, hi))
        return false;
    return lo <= value && value <= hi;
}

} // namespace cli::detail
