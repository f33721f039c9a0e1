/*
 * Node navigation and the built-in commands.
 *
 * Entering a node pushes a level (node id and prompt text) on the session's
 * node stack of 20 levels; leaving pops it and the prompt follows.
 */
#ifndef VX_CLI_BUILTIN_H
#define VX_CLI_BUILTIN_H

#include "cli_cmd.h"
#include "cli_defs.h"

CLI_BEGIN_DECLS

/* Pushes a level; the format gives its prompt text ("-" as its first
 * character appends to the current level's text).  0; 5 when the stack is
 * full; 3 for a NULL shell or format. */
CLI_PRINTF(3, 4)
CLI_EXPORT uint32_t cli_enter_node(cli_shell_t *shell, uint32_t node_id, const char *fmt, ...) CLI_NOTHROW;
/* Pops a level.  0; 5 at level 0; 3 for a NULL shell. */
CLI_EXPORT uint32_t cli_exit_node(cli_shell_t *shell) CLI_NOTHROW;

/* Built-in handlers (all return 0). */
CLI_EXPORT cli_err_t cli_node_enter_enable(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_node_enter_config(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_node_exit(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_node_end(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_show_history(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_show_cmd_list(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_cmd_logout(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_show_err_info(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_ssh_debug(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;

/* Built-in records. */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_enter_enable; /* "enable" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_enter_config; /* "config" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_error_info;   /* "show error <0-1>" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_ssh_debug;    /* "ssh-debug OPERATION" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_node_exit;    /* "exit" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_node_end;     /* "end" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_history;      /* "history" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_list;         /* "list" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_cli_logout;   /* "logout" */

/* Adds the node and makes it the root of new sessions, with "history",
 * "list" and "logout".  Returns 0. */
CLI_EXPORT uint32_t cli_add_root_node(uint32_t id) CLI_NOTHROW;
/* Adds the node with "exit", "end", "history", "list" and "logout".
 * Returns 0. */
CLI_EXPORT uint32_t cli_add_node(uint32_t id) CLI_NOTHROW;
CLI_EXPORT void cli_install_root_builtin_cmd(uint32_t id) CLI_NOTHROW;
CLI_EXPORT void cli_install_builtin_cmd(uint32_t id) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_BUILTIN_H */
