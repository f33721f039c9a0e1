// The word-against-item rules shared by the matchers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vx-cli/cli_cmd.h"

namespace cli::detail {

inline char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the first n bytes of a and b are equal ignoring ASCII case; a
// terminating byte in either string before n bytes ends the comparison, and
// counts as a difference unless both end there.
inline bool prefix_equal_nocase(const char *a, const char *b, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
        if (a[i] == '\0')
            return true;
    }
    return true;
}

// A keyword item accepts any abbreviation of it (case ignored); any other
// item accepts a word that passes its type's check.
bool item_accepts(const cli_cmd_tag_item_t *item, const char *word) noexcept;

} // namespace cli::detail
