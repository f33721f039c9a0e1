// A typed line split into its words: the one owner of a
// cli_cmd_input_info_t for the length of a key press.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vx-cli/cli_match.h"

namespace cli::detail {

class parsed_line {
  public:
    // Splits the line; ok() is false when memory ran out (or the line is
    // NULL, with the assertion message).
    explicit parsed_line(const char *line) noexcept;
    ~parsed_line();
    parsed_line(const parsed_line &) = delete;
    parsed_line &operator=(const parsed_line &) = delete;

    bool ok() const noexcept { return words_ != nullptr; }
    const cli_cmd_input_info_t &words() const noexcept { return *words_; }
    // The record itself, for the exported functions that take one.
    cli_cmd_input_info_t *record() noexcept { return words_; }
    // The line has no character at all (a line of blanks has some).
    bool no_text() const noexcept { return no_text_; }

    // The words of the line after an edit replaced its text from byte
    // start on (Tab's completion of the last word): line_now is the line as
    // it is now.  The words before the edited one are kept; the edited one
    // is split again.  False without memory, the words split so far kept.
    bool resplit_from(const char *line_now, std::size_t start) noexcept;

  private:
    cli_cmd_input_info_t *words_;
    bool no_text_;
};

} // namespace cli::detail
