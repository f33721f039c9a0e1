// The word-against-item rules shared by the matchers, and the matchers on
// the first n words of a typed line (the whole line when n is its word
// count): the longest-prefix search and the check of all but the word being
// typed look at fewer words than the line has, without changing it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/vector_view.hpp"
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

// The word is an abbreviation of the keyword: its length at most the
// keyword's, equal over its length ignoring case.  One pass: a keyword that
// ends first differs from the word's next character.
inline bool abbreviates(const char *word, const char *keyword) noexcept {
    for (; *word != '\0'; ++word, ++keyword)
        if (ascii_lower(*word) != ascii_lower(*keyword))
            return false;
    return true;
}

// A position whose every item is a keyword (and that has one).
inline bool keywords_only(const cli_cmd_tag_t *tag) noexcept {
    const auto items = items_of(tag);
    if (items.empty())
        return false;
    for (const cli_cmd_tag_item_t *item : items)
        if (item->type != CLI_TAG_KEYWORD)
            return false;
    return true;
}

// Splits the line into further words of the record, after the
// token_num it already holds, up to its limit of words.  False without
// memory (the words split so far stay in the record).
bool split_words(cli_cmd_input_info_t *input, const char *line) noexcept;

// A keyword item accepts any abbreviation of it (case ignored); any other
// item accepts a word that passes its type's check.
bool item_accepts(const cli_cmd_tag_item_t *item, const char *word) noexcept;

// A position accepts a word when one of its items does.
bool position_accepts(const cli_cmd_tag_t *tag, const char *word) noexcept;

// The verification of the first n typed words against a command
// (cli_cmd_verify).  With candidate set, the caller knows that the command
// passed the tag match for these words (or for more of them), and only
// positions with several alternatives are checked again.
bool verify_words(const cli_cmd_input_info_t *input, uint32_t n, const cli_cmd_t *cmd,
                  bool candidate, uint32_t *index_out) noexcept;

// The node match iteration on the first n words, from position start of
// the node: 0 with *out and *next filled, 4 when nothing (more) matches, 3
// for a free node.
uint32_t match_from(uint8_t privilege, uint32_t node_id, const cli_cmd_input_info_t *input,
                    uint32_t n, cli_cmd_match_t *out, uint32_t *next, uint8_t complete_only,
                    uint32_t start) noexcept;

// The tag match of a command against the first n typed words, with the
// test of position i against word i supplied by the caller (accept(tag,
// i)).  On a match stores the complete flag and the position at the cursor
// (the word being typed, the next word to type, or none) and returns true.
template <typename Accept>
bool tag_match(const cli_cmd_t *cmd, const cli_cmd_input_info_t *input, uint32_t n,
               Accept &&accept, uint8_t &complete, cli_cmd_tag_t *&tag) noexcept {
    const auto tags = tags_of(cmd);
    const uint32_t g = tags.size();
    if (n > g)
        return false;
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
