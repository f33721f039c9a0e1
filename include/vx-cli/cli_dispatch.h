/*
 * Enter: checking the typed line, choosing one command and running it.
 *
 * Two process-wide switches: the error display flag (on at load; hides or
 * shows parse errors) and the kernel-log relay flag (off at load; copies
 * the kernel's messages to the session after every command).
 */
#ifndef VX_CLI_DISPATCH_H
#define VX_CLI_DISPATCH_H

#include "cli_defs.h"
#include "cli_match.h"

CLI_BEGIN_DECLS

#define CLI_MATCH_MAX 1024
#define CLI_ARGS_MAX 32

/* Receives one line of the kernel-log dump at a time. */
CLI_EXPORT extern char g_cli_remote_info[256];

/* The Enter key handler: 0, 4 (no candidate) or 5 (line rejected). */
CLI_EXPORT uint32_t cli_shell_key_enter(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
/* 1 when the current line is acceptable; 0 after reporting the error. */
CLI_EXPORT uint8_t cli_shell_check_cmd_line(cli_rl_t *rl) CLI_NOTHROW;
/* Collects the candidates of the line into array (CLI_MATCH_MAX records).
 * 0 with *count stored; 5 (count not stored) when a 1024th turns up. */
CLI_EXPORT uint32_t cli_shell_get_match_cmds(uint8_t privilege, uint32_t node_id,
                                             const cli_cmd_input_info_t *input,
                                             cli_cmd_match_t *array, uint32_t *count) CLI_NOTHROW;
/* Verifies the line against the command and calls its handler: 0, 1
 * (verification failed), 4 (no handler), 5 (handler failed). */
CLI_EXPORT uint32_t cli_shell_run_cmd(cli_shell_t *shell, cli_cmd_input_info_t *input,
                                      cli_cmd_t *cmd) CLI_NOTHROW;
/* Prints the caret line under the word at that offset of the line. */
CLI_EXPORT void cli_shell_show_error_mark(cli_shell_t *shell, uint32_t offset) CLI_NOTHROW;
/* Prints "  !<message>" and an empty line. */
CLI_EXPORT void cli_shell_show_cmd_error_info(cli_shell_t *shell, uint32_t code) CLI_NOTHROW;
/* Called after every line that Enter runs or rejects (not after an empty
 * line), on the session's thread, with the line as typed (secret words
 * masked, as in the history) and its outcome: 0 when the command ran and
 * succeeded; otherwise the code of the message shown, or that would be
 * shown with the error display on: 1 to 5 for a rejected line (1 a word
 * fails its check, 2 ambiguous, 3 not complete, 4 no handler, 5 not
 * found; 6 when the line could not be read for want of memory), or the
 * handler's own non-zero code.  Set it before sessions
 * start; NULL removes it.  Scripts and audit logs use it. */
typedef void (*cli_shell_result_fn)(cli_shell_t *shell, const char *line, uint32_t code);
CLI_EXPORT void cli_shell_result_hook_set(cli_shell_result_fn hook) CLI_NOTHROW;

/* Error display flag: non-zero on. */
CLI_EXPORT void cli_shell_show_error_set(int32_t value) CLI_NOTHROW;
/* Kernel-log relay flag: non-zero on. */
CLI_EXPORT void cli_shell_show_remote_set(int32_t value) CLI_NOTHROW;
/* The program the kernel-log relay runs (with the argument "-c"), by its
 * absolute path: it is never looked up on PATH.  NULL restores the default,
 * "/bin/dmesg".  Returns 0, or 3 (the setting unchanged) for a path that is
 * not absolute or is too long.  Any time; the next relay uses it. */
CLI_EXPORT uint32_t cli_shell_dmesg_path_set(const char *path) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_DISPATCH_H */
