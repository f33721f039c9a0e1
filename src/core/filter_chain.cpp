// The output filters of a typed line: where they begin, and their regular
// expressions compiled.
#include "core/filter_chain.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "core/match.hpp"
#include "vx-cli/cli_rl.h"

namespace cli::detail {

const filter_name kFilterNames[kFilterNameCount] = {
    {"begin", filter_kind::begin, true, "Begin with the line that matches"},
    {"count", filter_kind::count, false, "Count the lines"},
    {"exclude", filter_kind::exclude, true, "Exclude the lines that match"},
    {"include", filter_kind::include, true, "Include the lines that match"},
};

namespace {

// The words from..to-1 that the filter beginning at word `at` takes: up to
// the next "|" that starts a filter.
uint32_t end_of_stage(const cli_cmd_input_info_t &words, uint32_t at, uint32_t to) noexcept {
    // Skips the "|" and the filter's name. A later "|" ends the stage only before a filter's name:
    // "| include a | x" is one stage with the expression "a | x", while in "| include a | b" the b
    // abbreviates begin and starts a second stage.
    uint32_t i = at + 2;
    while (i < to && !(is_pipe_word(words.token[i]) && i + 1 < to &&
                       filter_named(words.token[i + 1]) != nullptr))
        ++i;
    return i;
}

// The expression is plain text: none of the characters that POSIX
// extended expressions give a meaning.
bool is_literal(const char *text) noexcept {
    // Empty text does not count as literal, so the direct searches always have a first character
    // to look for.
    return *text != '\0' && std::strpbrk(text, ".[]()*+?{}|^$\\") == nullptr;
}

bool find_nocase(const char *text, std::size_t len, const char *what, std::size_t n) noexcept {
    // The sum i + n is compared, not len - n, which would wrap around for a text shorter than the
    // one sought. The first letter is tested before the longer comparison is called.
    for (std::size_t i = 0; i + n <= len; ++i)
        if (ascii_lower(text[i]) == ascii_lower(what[0]) && prefix_equal_nocase(text + i, what, n))
            return true;
    return false;
}

} // namespace

bool filter_stage::matches(const char *text, std::size_t len) const noexcept {
    if (!has_regex)
        return false;
    if (literal != nullptr)
        return icase ? find_nocase(text, len, literal, literal_len)
                     : memmem(text, len, literal, literal_len) != nullptr;
    return program.matches(text, len);
}

const filter_name *filter_named(const char *word) noexcept {
    if (*word == '\0')
        return nullptr;
    for (const filter_name &f : kFilterNames)
        if (abbreviates(word, f.name))
            return &f;
    return nullptr;
}

bool is_pipe_word(const char *word) noexcept {
    return word[0] == '|' && word[1] == '\0';
}

// For "show log | inc err" the words are show, log, |, inc, err and the result is 2. For "show |
// x" it is 3, the number of words, as x names no filter.
uint32_t filter_start(const cli_cmd_input_info_t &words, bool for_help) noexcept {
    const uint32_t n = words.token_num;
    for (uint32_t i = 1; i < n; ++i) {
        if (!is_pipe_word(words.token[i]))
            continue;
        if (i + 1 < n && filter_named(words.token[i + 1]) != nullptr)
            return i;
        if (for_help && i + 1 == n && !words.last_token_open)
            return i;
    }
    return n;
}

// Drops the stages already compiled, so a failed chain is empty, and returns false for compile()
// to pass on.
bool filter_chain::fail(uint32_t word, uint32_t code, const char *text) noexcept {
    clear();
    error_word_ = word;
    error_code_ = code;
    std::snprintf(error_text_, sizeof(error_text_), "%s", text);
    return false;
}

void filter_chain::clear() noexcept {
    for (uint32_t i = 0; i < count_; ++i) {
        filter_stage *s = stage(i);
        if (s->has_regex)
            regfree(&s->regex);
        std::free(s->literal);
        s->~filter_stage();
    }
    count_ = 0;
}

bool filter_chain::compile(const char *line, const cli_cmd_input_info_t &words, uint32_t from,
                           uint32_t to) noexcept {
    clear();
    uint32_t budget = kProgramBudget;
    for (uint32_t at = from; at < to;) {
        // Every stage begins with "|" and a name: filter_start() and
        // end_of_stage() only stop there.
        const filter_name *f = filter_named(words.token[at + 1]);
        const uint32_t end = end_of_stage(words, at, to);
        // Counted at once, so that a failure's clear() ends it too.
        filter_stage &s = *new (stage(count_)) filter_stage{};
        ++count_;
        s.kind = f->kind;
        uint32_t first = at + 2;
        if (!f->takes_regex) {
            if (first < end)
                return fail(first, CLI_ERR_INVALID_PARAM, cli_get_error_str(CLI_ERR_INVALID_PARAM));
        } else {
            int flags = REG_EXTENDED | REG_NOSUB;
            if (first < end && std::strcmp(words.token[first], "-i") == 0) {
                flags |= REG_ICASE;
                ++first;
            }
            if (first >= end)
                return fail(at + 1, CLI_ERR_INCOMPLETE, cli_get_error_str(CLI_ERR_INCOMPLETE));
            // The expression as typed, blanks between its words included.
            const std::size_t start = words.token_offset[first];
            const std::size_t stop = words.token_offset[end - 1] + std::strlen(words.token[end - 1]);
            char text[CLI_RL_MAX_SIZE + 1];
            const std::size_t len = stop - start < CLI_RL_MAX_SIZE ? stop - start : CLI_RL_MAX_SIZE;
            std::memcpy(text, line + start, len);
            text[len] = '\0';
            // Bounded first: regcomp's own cost grows with every copy a
            // repetition makes, and its matcher's with the expression.
            const char *refused = nullptr;
            int rc = s.program.compile(text, (flags & REG_ICASE) != 0, budget, &refused);
            if (rc < 0) {
                s.program.clear();
                char message[160];
                std::snprintf(message, sizeof(message), "Invalid regular expression: %s", refused);
                return fail(first, CLI_ERR_INVALID_PARAM, message);
            }
            if (rc == 0) {
                budget -= s.program.size();
                rc = regcomp(&s.regex, text, flags);
            }
            if (rc != 0) {
                s.program.clear();
                char why[120];
                regerror(rc, nullptr, why, sizeof(why));
                char message[160];
                std::snprintf(message, sizeof(message), "Invalid regular expression: %s", why);
                return fail(first, CLI_ERR_INVALID_PARAM, message);
            }
            s.has_regex = true;
            s.icase = (flags & REG_ICASE) != 0;
            // Without memory for the copy, the expression does the work.
            if (is_literal(text) && (s.literal = static_cast<char *>(mem_malloc(len + 1))) != nullptr) {
                std::memcpy(s.literal, text, len + 1);
                s.literal_len = len;
            }
        }
        at = end;
    }
    return true;
}

} // namespace cli::detail
