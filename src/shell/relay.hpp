// The kernel-log relay.
#pragma once

#include "vx-cli/cli_shell.h"

namespace cli::detail {

// Copies the kernel's pending messages to the session (the relay that runs
// after every command while the relay flag is on).
void relay_kernel_log(cli_shell_t *shell) noexcept;
// A copy of the path of the program the relay runs, for tests and
// diagnostics.
void relay_program(char (&out)[4096]) noexcept;

} // namespace cli::detail
