// Internals shared by the shell's files.
#pragma once

#include <cstdint>

#include "vx-cli/cli_match.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_shell.h"

namespace cli::detail {

// The node of the session's current level.
inline uint32_t current_node(const cli_shell_t *shell) noexcept {
    return shell->node_id[shell->depth];
}

// The line check (cli_shell_check_cmd_line) on a line the caller has
// tokenised.  On success the candidates of the whole line are left in array
// and count (a line without words collects none here): Enter, "?" and Tab
// use them instead of collecting the same candidates again.
// A failure's code goes to *outcome when given.
bool check_line(cli_rl_t *rl, cli_cmd_input_info_t *input, cli_cmd_match_t *array,
                uint32_t &count, uint32_t *outcome = nullptr) noexcept;

// The error display flag (process-wide, on at load).
bool show_error_on() noexcept;

// Copies the kernel's pending messages to the session (the relay that runs
// after every command while the relay flag is on).
void relay_kernel_log(cli_shell_t *shell) noexcept;
// A copy of the path of the program the relay runs, for tests and
// diagnostics.
void relay_program(char (&out)[4096]) noexcept;

// Masks, in the line the editor is about to hand back (and so in the
// history), the words typed at secret positions of the current node's
// commands, such as a PASSWORD parameter.
void mask_secret_words(cli_rl_t *rl) noexcept;

} // namespace cli::detail
