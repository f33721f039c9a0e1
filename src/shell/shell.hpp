// What the shell's files know of a session besides its public record.
#pragma once

#include <cstdint>

#include "vx-cli/cli_shell.h"

namespace cli::detail {

// The node of the session's current level.
inline uint32_t current_node(const cli_shell_t *shell) noexcept {
    return shell->node_id[shell->depth];
}

// The banner of a new session: the host's logo, or the built-in one.
void print_logo(cli_shell_t *shell) noexcept;

// Runs the session of a shell whose privilege is set: the idle timer and
// the read loop, then the timer is stopped.
void run_logged_in(cli_shell_t *shell) noexcept;

// Tells the session's own hook, if it has one, the outcome of a line.
void notify_line_result(cli_shell_t *shell, const char *line, uint32_t code) noexcept;

} // namespace cli::detail
