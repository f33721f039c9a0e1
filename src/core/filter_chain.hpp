// The output filters a typed line may end with, chained:
//
//   LINE | include REGEX    only the lines that match
//   LINE | exclude REGEX    only the lines that do not
//   LINE | begin REGEX      from the first line that matches on
//   LINE | count            the number of lines instead of the lines
//
// A "|" starts the filters only as a word of its own, not the line's first,
// followed by a filter's name (abbreviations accepted, case ignored);
// anything else is part of the line as it always was.  A regular
// expression is POSIX extended and runs to the next "|" that starts a
// filter, blanks included; "-i" before it ignores case (an expression for
// "-i" itself is "[-]i").  It is bounded and matched by filter_regex (a
// typed line never costs more than its budget to compile, nor more than
// linear time to match), and also compiled by regcomp (REG_EXTENDED),
// whose verdict on an expression within the bounds is the last word.
//
// This file finds where the filters begin and compiles them; the filtering
// of a command's output is the terminal's (term/filter_run.cpp).  No I/O.
#pragma once

#include <regex.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/filter_regex.hpp"
#include "vx-cli/cli_match.h"

namespace cli::detail {

enum class filter_kind : uint8_t { begin, count, exclude, include };

struct filter_name {
    const char *name;
    filter_kind kind;
    bool takes_regex;
    const char *help;
};

// The filters in alphabetical order, as "?" lists them.
constexpr uint32_t kFilterNameCount = 4;
extern const filter_name kFilterNames[kFilterNameCount];

// The filter whose name the word abbreviates (case ignored), or null.  The
// names begin with different letters, so a prefix names at most one.
const filter_name *filter_named(const char *word) noexcept;

// The word is the pipe sign alone.
bool is_pipe_word(const char *word) noexcept;

// Where the filters of the words begin: the index of the first "|" (not
// the first word) followed by a word naming a filter; with for_help also a
// "|" that is the last word of a line ending in a blank (the filter's name
// is still to come).  words.token_num when there is none.
uint32_t filter_start(const cli_cmd_input_info_t &words, bool for_help) noexcept;

struct filter_stage {
    filter_kind kind;
    bool has_regex;
    regex_t regex;
    filter_regex program; // what matches the lines
    // An expression without special characters is also kept as its text,
    // searched for directly (the same lines match, faster).
    char *literal;
    std::size_t literal_len;
    bool icase;

    // The text (len bytes, no terminating byte needed) matches.
    bool matches(const char *text, std::size_t len) const noexcept;
};

// The compiled filters of a line, in order.  Owns the compiled regular
// expressions.
class filter_chain {
  public:
    static constexpr uint32_t kMaxStages = CLI_INPUT_MAX_TOKENS / 2;
    // The instructions the expressions of one line may expand to, all
    // stages together.
    static constexpr uint32_t kProgramBudget = 1024;

    filter_chain() = default;
    ~filter_chain() { clear(); }
    filter_chain(const filter_chain &) = delete;
    filter_chain &operator=(const filter_chain &) = delete;

    // Compiles the filter words words.token[from] to words.token[to - 1]
    // (from being a "|" that starts the filters) of the typed line.  True,
    // or false with the error below set and no stage kept.
    bool compile(const char *line, const cli_cmd_input_info_t &words, uint32_t from,
                 uint32_t to) noexcept;
    void clear() noexcept;

    uint32_t size() const noexcept { return count_; }
    const filter_stage &operator[](uint32_t i) const noexcept { return *stage(i); }

    // After a failed compile: the word the report points at, the message
    // code of the outcome (CLI_ERR_INCOMPLETE: a filter without its regular
    // expression; CLI_ERR_INVALID_PARAM: a word after "count", or a regular
    // expression that does not compile) and the message shown.
    uint32_t error_word() const noexcept { return error_word_; }
    uint32_t error_code() const noexcept { return error_code_; }
    const char *error_text() const noexcept { return error_text_; }

  private:
    bool fail(uint32_t word, uint32_t code, const char *text) noexcept;

    filter_stage *stage(uint32_t i) noexcept {
        return std::launder(reinterpret_cast<filter_stage *>(storage_)) + i;
    }
    const filter_stage *stage(uint32_t i) const noexcept {
        return std::launder(reinterpret_cast<const filter_stage *>(storage_)) + i;
    }

    // Room for the stages, each made only when a line has it: a chain is
    // made for every key's verdict, and most lines have no filter.
    alignas(filter_stage) unsigned char storage_[kMaxStages * sizeof(filter_stage)];
    uint32_t count_ = 0;
    uint32_t error_word_ = 0;
    uint32_t error_code_ = 0;
    char error_text_[160] = "";
};

} // namespace cli::detail
