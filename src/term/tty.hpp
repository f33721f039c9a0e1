// The terminal's internals for the line editor.
#pragma once

#include "vx-cli/cli_tty.h"

namespace cli::detail {

// True when the next cli_tty_getchar() takes a byte the input stream has
// already read from its descriptor (the rest of a block read at once),
// false when it has to read again.  Always false where the C library does
// not say (each byte then counts as a block of its own).
bool tty_input_buffered(const cli_tty_t *tty) noexcept;

} // namespace cli::detail
