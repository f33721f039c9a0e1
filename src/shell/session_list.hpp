// The numbered sessions of the process (cli_session.h): what the shell's
// files tell the list as a session goes, and the session commands' view of
// it.
#pragma once

#include <cstdint>

#include "vx-cli/cli_session.h"
#include "vx-cli/cli_shell.h"

namespace cli::detail {

// From now on the node and time of every line are kept (a host uses the
// list).
void session_lines_keep() noexcept;
// The session starts (cli_main, cli_shell_run): numbered if it is not yet,
// and the host told once.
void session_opened(cli_shell_t *shell) noexcept;
// The login admitted the session at its privilege.
void session_logged_in(cli_shell_t *shell) noexcept;
// The login dialogue admitted `name` (the account is named) or refused an
// attempt with it (the host is told).
void session_login_attempt(cli_shell_t *shell, const char *name, bool admitted) noexcept;
// Enter: a line is about to be decided in the current node.
void session_line_started(cli_shell_t *shell) noexcept;
// The line is done: the node the session is in now.
void session_line_done(cli_shell_t *shell) noexcept;
// The session has ended (login_failed: its login did not admit it): the
// host is told why and the session leaves the list.
void session_closed(cli_shell_t *shell, bool login_failed) noexcept;
// The shell is deleted: out of the list, whatever happened before.
void session_forget(cli_shell_t *shell) noexcept;

} // namespace cli::detail
