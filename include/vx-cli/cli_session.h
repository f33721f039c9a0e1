/*
 * Host settings of one session, for hosts that run sessions of their own
 * making (an SSH server, a script runner): a session that starts already
 * logged in, and the outcome of each of its lines.  (The terminal's size of
 * such a session: cli_shell_term_size_set() in cli_output.h.)
 *
 *   cli_shell_t *shell = cli_shell_new(in, out);
 *   cli_shell_line_result_hook_set(shell, on_line, ctx);
 *   cli_shell_run(shell, CLI_PRI_ADMIN, 1);
 *   cli_shell_delete(shell);
 *
 * None of these changes what cli_main() does: a session that uses none of
 * them behaves as before.
 */
#ifndef VX_CLI_SESSION_H
#define VX_CLI_SESSION_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

/* Runs the session of a shell made with cli_shell_new() as one that has
 * logged in with the given privilege (1 to 4), without the login dialogue:
 * the banner first when show_logo is non-zero (the host's logo, or the
 * built-in one), then the idle timer and the read loop until logout, idle
 * timeout or the end of the input; the timer is stopped as cli_main() stops
 * it.  The shell is not deleted (cli_shell_delete()).  Returns 0, or 3 with
 * the assertion message for a NULL shell or a privilege of 0. */
CLI_EXPORT uint32_t cli_shell_run(cli_shell_t *shell, uint8_t privilege,
                                  uint8_t show_logo) CLI_NOTHROW;

/* Told of every line that Enter runs or rejects in one session, after the
 * process-wide hook of cli_shell_result_hook_set() and with the same
 * arguments (the line as typed with its secret words masked, the outcome
 * code), and the context given here.  Runs on the session's thread.  Set it
 * before the session runs; NULL removes it.  A NULL shell gives the
 * assertion message. */
typedef void (*cli_shell_line_result_fn)(cli_shell_t *shell, const char *line, uint32_t code,
                                         void *ctx);
CLI_EXPORT void cli_shell_line_result_hook_set(cli_shell_t *shell, cli_shell_line_result_fn hook,
                                               void *ctx) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_SESSION_H */
