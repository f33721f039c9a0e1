// The template language's parser, shared by cli_cmd_new() and by the
// registry's compact template store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/chars.hpp"
#include "vx-cli/cli_cmd.h"

namespace cli::detail {

// Classifies one item text: 0 with its tag type in `type` (0 when the text
// is no recognisable item and is dropped), or 1 for a malformed range.
uint32_t classify_item(std::string_view text, unsigned &type) noexcept;

// Parses one trimmed piece of a syntax string.  For every completed,
// non-empty span of item text, in order, calls sink(text, optional), which
// returns 0 to go on or a status to stop the piece with.  Returns 0 when
// the piece is accepted, 1 when it is malformed, or the sink's status.
template <typename Sink>
uint32_t parse_piece(std::string_view piece, Sink &&sink) noexcept {
    enum class state { start, word, inside, closed };
    constexpr int kMaxNesting = 20;
    state st = state::start;
    state stack[kMaxNesting];
    int depth = 0;
    uint8_t optional = 0;
    std::size_t span = 0;
    auto complete = [&](std::size_t end) -> uint32_t {
        return end > span ? sink(piece.substr(span, end - span), optional) : 0;
    };
    for (std::size_t i = 0; i < piece.size(); ++i) {
        switch (piece[i]) {
        case '[':
            if (st != state::start)
                return 1;
            st = state::inside;
            span = i + 1;
            optional = 1;
            break;
        case ']':
            // "[]" holds nothing; characters after "]" are ignored.
            if (st != state::inside || (i > 0 && piece[i - 1] == '['))
                return 1;
            return complete(i);
        case '(':
            if (depth == kMaxNesting)
                return 1;
            stack[depth++] = st;
            st = state::inside;
            span = i + 1;
            break;
        case ')': {
            if (st != state::inside)
                return 1;
            if (depth > 0)
                st = stack[--depth];
            uint32_t rc = complete(i);
            if (rc != 0)
                return rc;
            span = i + 1;
            break;
        }
        case '|': {
            uint32_t rc = complete(i);
            if (rc != 0)
                return rc;
            span = i + 1;
            break;
        }
        default:
            if (st == state::start)
                st = state::word;
            break;
        }
    }
    if (st == state::inside)
        return 1;
    return complete(piece.size());
}

// Calls f(field) for every non-empty field of s split at any of the
// delimiter characters.
template <typename F>
void for_each_field(std::string_view s, std::string_view delimiters, F &&f) noexcept {
    if (delimiters.size() == 1) {
        // The usual case (blanks, line feeds, dashes): one character to look for.
        const char d = delimiters[0];
        const char *p = s.data();
        const char *end = p + s.size();
        while (p < end) {
            while (p < end && *p == d)
                ++p;
            if (p == end)
                break;
            auto *stop = static_cast<const char *>(std::memchr(p, d, static_cast<std::size_t>(end - p)));
            if (stop == nullptr)
                stop = end;
            f(std::string_view(p, static_cast<std::size_t>(stop - p)));
            p = stop;
        }
        return;
    }
    std::size_t i = 0;
    while (i < s.size()) {
        i = s.find_first_not_of(delimiters, i);
        if (i == std::string_view::npos)
            break;
        std::size_t end = s.find_first_of(delimiters, i);
        if (end == std::string_view::npos)
            end = s.size();
        f(s.substr(i, end - i));
        i = end;
    }
}

// Releases a template that was never registered (registered templates live
// for the life of the process).
void cmd_free(cli_cmd_t *cmd) noexcept;

} // namespace cli::detail
