// The pager: a key action's output stops at every screenful.
//
// Bytes it writes besides the output (ESC is byte 27):
//
//   --More--      after a screenful, when more output comes
//   CR ESC [ K    when a key has been read: the prompt's line erased,
//                 the output goes on there
//
// Keys at the prompt: Space the next screenful, Enter (CR) the next line,
// q, Q or Ctrl-C the rest of the output dropped; LF and NUL (the second
// byte of a terminal's Enter) are passed over, any other key rings the
// bell.  The end of the input, or the session's timeout, drops the rest.
//
// A screenful is one row less than the screen: the prompt, or the
// session's next prompt, takes the last.  Rows are counted as the terminal
// shows them: a line longer than the width takes several (tabs every 8
// columns; control sequences and UTF-8 continuation bytes take none).
#pragma once

#include <cstddef>
#include <cstdint>

#include "term/output_sink.hpp"
#include "vx-cli/cli_rl.h"

namespace cli::detail {

class pager final : public output_sink {
  public:
    // Told at every key read at the prompt (the session's idle timer), and
    // asked for the screen's size then (it may have changed).
    struct hooks {
        void *ctx = nullptr;
        void (*key_seen)(void *ctx) = nullptr;
        void (*size_now)(void *ctx, uint32_t &rows, uint32_t &cols) = nullptr;
    };

    // Pages the output of one key action on the editor's terminal: a
    // screen of rows (at least 2) and cols columns (0: long lines are not
    // counted as wrapping).  The output begins at the start of a row.
    void begin(cli_rl_t *rl, uint32_t rows, uint32_t cols, const hooks &h) noexcept;
    void end() noexcept { rl_ = nullptr; }
    bool active() const noexcept { return rl_ != nullptr; }
    // The user asked for no more of this output.
    bool dropping() const noexcept { return dropping_; }
    // The prompt waits for a key: what is printed meanwhile on this thread
    // comes from within the read (a session timeout that fires there), not
    // from the key action, and goes to the terminal as it is.
    bool waiting() const noexcept { return waiting_; }

    void write(const char *text, std::size_t len) noexcept override;

  private:
    // Shows the prompt and waits for a key: true to go on.
    bool more() noexcept;
    void resize(uint32_t rows, uint32_t cols) noexcept;
    // The byte's effect on the row and the column (not inside a control
    // sequence).
    void apply(unsigned char c) noexcept;

    cli_rl_t *rl_ = nullptr;
    hooks hooks_;
    uint32_t page_ = 0;    // rows of output per screenful
    uint32_t cols_ = 0;
    uint32_t used_ = 0;    // rows completed on this screenful
    uint32_t col_ = 0;     // column of the current row
    bool row_open_ = false; // the current row has begun
    uint8_t escape_ = 0;   // inside a control sequence: 1 after ESC, 2 after ESC [
    bool dropping_ = false;
    bool waiting_ = false;
    bool paging_ = false;  // the screen is tall enough to page
};

} // namespace cli::detail
