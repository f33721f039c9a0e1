// A typed line split into its words: the one owner of a
// cli_cmd_input_info_t for the length of a key press.
//
// With the output filters on (core/additions.hpp), a line that ends with
// filters ("| include REGEX", core/filter_chain.hpp) is split there: the
// record then holds the command's words only, matched and run exactly as a
// line without filters, and the filter words are kept apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vx-cli/cli_match.h"
#include "vx-cli/cli_rl.h"

namespace cli::detail {

// Which key splits off the filters: none (the line as it is), Enter (a
// "|" followed by a filter's name) or "?" and Tab (also a "|" whose
// filter name is still to come).
enum class pipe_split : uint8_t { none, enter, help };

// The record is split as cli_cmd_input_info_new() splits it, but its words
// point into one copy of the line that the parsed line holds (in place for
// lines up to the editor's limit), instead of one allocation each.  The
// copy may hold a secret: it is wiped when the parsed line goes.
class parsed_line {
  public:
    // Splits the line; ok() is false when memory ran out (or the line is
    // NULL, with the assertion message).
    explicit parsed_line(const char *line, pipe_split split = pipe_split::none) noexcept;
    ~parsed_line();
    parsed_line(const parsed_line &) = delete;
    parsed_line &operator=(const parsed_line &) = delete;

    bool ok() const noexcept { return ok_; }
    const cli_cmd_input_info_t &words() const noexcept { return words_; }
    // The record itself, for the exported functions that take one.
    cli_cmd_input_info_t *record() noexcept { return &words_; }
    // The line has no character at all (a line of blanks has some).
    bool no_text() const noexcept { return no_text_; }

    // The words of the line after an edit (Tab's completion of the last
    // word): line_now is the line as it is now, split again whole.  The
    // words before the edited one come back the same; every word's text is
    // taken from line_now, and the filters are no longer apart.  False
    // without memory (ok() is then false too).
    bool resplit(const char *line_now) noexcept;

    // The line as typed.
    const char *text() const noexcept { return text_; }
    // The line ends with filters: words from filter_begin() (the "|") to
    // word_total() - 1 of the record, beyond the command's token_num.
    bool has_filters() const noexcept { return total_ > 0; }
    uint32_t filter_begin() const noexcept { return words_.token_num; }
    uint32_t word_total() const noexcept { return total_; }
    const char *word(uint32_t i) const noexcept { return words_.token[i]; }
    uint32_t offset(uint32_t i) const noexcept { return words_.token_offset[i]; }
    // The line ends inside its last filter word.
    bool filters_open() const noexcept { return filters_open_; }

  private:
    bool split(const char *line) noexcept;
    void wipe() noexcept;
    // Gives the record its filter words back (before it is split again).
    void join_filters() noexcept;

    cli_cmd_input_info_t words_;
    char room_[CLI_RL_MAX_SIZE + 1];
    char *copy_ = room_; // the line's copy, the words ended in place
    std::size_t size_ = 0;
    bool ok_ = false;
    bool no_text_ = true;
    const char *text_;
    uint32_t total_ = 0;
    bool filters_open_ = false;
};

} // namespace cli::detail
