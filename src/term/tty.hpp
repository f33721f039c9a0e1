// The terminal's internals for the line editor: what the input stream
// holds, and the writes without the flush of the exported cli_tty_*
// functions (the editor writes its whole answer to a key into the stream's
// buffer and flushes it once, so that each key reaches the stream in one
// write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vx-cli/cli_tty.h"

namespace cli::detail {

// True when the next cli_tty_getchar() takes a byte the input stream has
// already read from its descriptor (the rest of a block read at once),
// false when it has to read again.  Always false where the C library does
// not say (each byte then counts as a block of its own).
bool tty_input_buffered(const cli_tty_t *tty) noexcept;

// The cursor and screen sequences of cli_tty.h.
enum class tty_sequence { forward, back, up, down, home, erase, clear_screen };

// Writes the sequence (n columns or lines where it takes a count), the way
// the cli_tty_* function of that name does, but leaves it in the buffer.
void tty_write_sequence(cli_tty_t *tty, tty_sequence seq, int32_t n = 0) noexcept;

// cli_tty_vprintf() with its arguments inline: written, not flushed.
CLI_PRINTF(2, 3)
int32_t tty_write(cli_tty_t *tty, const char *fmt, ...) noexcept;

// Text already formatted and with its line ends translated, zero bytes
// and all: written as it is, not flushed.  The count, or -1 when the
// output has failed.
int32_t tty_write_raw(cli_tty_t *tty, const char *text, std::size_t len) noexcept;

// Holds the terminal's output stream for a write and its flush, or a
// sequence of writes that reads nothing (a redraw): the C library's lock
// (a recursive one) is taken once, and the writes inside take it again at
// no cost.  Never across a read or a handler: the session timeout prints
// from another thread.
class tty_hold {
  public:
    explicit tty_hold(cli_tty_t *tty) noexcept;
    ~tty_hold();
    tty_hold(const tty_hold &) = delete;
    tty_hold &operator=(const tty_hold &) = delete;

  private:
    FILE *held_;
};

} // namespace cli::detail
