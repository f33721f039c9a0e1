// The reports of a verdict on the session's terminal.
#pragma once

#include "core/verdict.hpp"
#include "vx-cli/cli_rl.h"

namespace cli::detail {

// The error display flag (process-wide, on at load).
bool show_error_on() noexcept;

// With the error display on: the caret under the word at the column and
// the message of the code.
void show_word_error(cli_shell_t *shell, uint32_t column, uint32_t code) noexcept;

// Prints what the verdict tells the user, as the key that asked shows it:
// the new line, then (with the error display on) the caret and the
// message.  A failed line check is shown alike by every key; a line
// without candidates is reported by "?" and Tab right after the typed
// text, by Enter on a line of its own.  For a command that runs, only the
// new line below the typed one.
void show_verdict(cli_rl_t *rl, const line_verdict &v, verdict_for key) noexcept;

// The new line below the typed one, left for the answer's last write
// (cli_rl_crlf() flushes it at once): a listing or a report reaches the
// terminal in one write with the redrawn prompt.
void answer_new_line(cli_rl_t *rl) noexcept;

} // namespace cli::detail
