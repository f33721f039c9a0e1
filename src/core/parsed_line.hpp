// A typed line split into its words: the one owner of a
// cli_cmd_input_info_t for the length of a key press.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vx-cli/cli_match.h"
#include "vx-cli/cli_rl.h"

namespace cli::detail {

// The record is split as cli_cmd_input_info_new() splits it, but its words
// point into one copy of the line that the parsed line holds (in place for
// lines up to the editor's limit), instead of one allocation each.  The
// copy may hold a secret: it is wiped when the parsed line goes.
class parsed_line {
  public:
    // Splits the line; ok() is false when memory ran out (or the line is
    // NULL, with the assertion message).
    explicit parsed_line(const char *line) noexcept;
    ~parsed_line();
    parsed_line(const parsed_line &) = delete;
    parsed_line &operator=(const parsed_line &) = delete;

    bool ok() const noexcept { return ok_; }
    const cli_cmd_input_info_t &words() const noexcept { return words_; }
    // The line has no character at all (a line of blanks has some).
    bool no_text() const noexcept { return no_text_; }

    // The words of the line after an edit replaced its text from byte
    // start on (Tab's completion of the last word): line_now is the line as
    // it is now.  The words before the edited one are the same; every
    // word's text is taken from line_now.  False without memory (ok() is
    // then false too).
    bool resplit_from(const char *line_now, std::size_t start) noexcept;

  private:
    bool split(const char *line) noexcept;
    void wipe() noexcept;

    cli_cmd_input_info_t words_;
    char room_[CLI_RL_MAX_SIZE + 1];
    char *text_ = room_; // the line's copy, the words ended in place
    std::size_t size_ = 0;
    bool ok_ = false;
    bool no_text_ = true;
};

} // namespace cli::detail
