// The word-against-item rules shared by the matchers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vx-cli/cli_cmd.h"
#include "vx-cli/cli_match.h"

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

// A position accepts a word when one of its items does.
bool position_accepts(const cli_cmd_tag_t *tag, const char *word) noexcept;

// The verification of the typed words against a command (cli_cmd_verify).
// With candidate set, the caller knows that the command passed the tag
// match for these words (or for more of them), and only positions with
// several alternatives are checked again.
bool verify_words(const cli_cmd_input_info_t *input, const cli_cmd_t *cmd, bool candidate,
                  uint32_t *index_out) noexcept;

// The tag match of a command against the typed words, with the test of
// position i against word i supplied by the caller (accept(tag, i)).  On a
// match stores the complete flag and the position at the cursor (the word
// being typed, the next word to type, or none) and returns true.
template <typename Accept>
bool tag_match(const cli_cmd_t *cmd, const cli_cmd_input_info_t *input, Accept &&accept,
               uint8_t &complete, cli_cmd_tag_t *&tag) noexcept {
    const uint32_t n = input->token_num;
    const uint32_t g = cmd->tags.count;
    if (n > g)
        return false;
    auto *tags = reinterpret_cast<cli_cmd_tag_t *const *>(cmd->tags.data);
    for (uint32_t i = 0; i < n; ++i)
        if (!accept(tags[i], i))
            return false;
    // A record without words has none being typed.
    const bool open = input->last_token_open && n > 0;
    if (n < g) {
        complete = 0;
        tag = open ? tags[n - 1] : tags[n];
    } else {
        complete = 1;
        tag = open ? tags[n - 1] : nullptr;
    }
    return true;
}

} // namespace cli::detail
