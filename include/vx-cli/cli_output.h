/*
 * Output that people can read: filters after a "|", a pager, and the
 * terminal's real size.
 *
 * Every one of these is off when the library is loaded, and the library
 * then behaves exactly as without them.  A host turns on what it wants
 * after initialisation and before its sessions start (vx-cli-host does so
 * for its interactive sessions, never for its batch mode):
 *
 *   cli_shell_filter_enable(1);          "show ... | include port"
 *   cli_shell_pager_enable(1);           "--More--" on a terminal
 *   cli_shell_terminal_cmds_install();   "terminal length 0" in every node
 *   cli_telnet_naws_enable(1);           telnet clients tell their size
 *   on SIGWINCH: cli_console_size_changed();
 */
#ifndef VX_CLI_OUTPUT_H
#define VX_CLI_OUTPUT_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

/* Output filters (non-zero on).  A typed line may then end with
 * "| include REGEX", "| exclude REGEX", "| begin REGEX" or "| count",
 * chained ("| include port | count"): POSIX extended regular expressions,
 * "-i" before one to ignore case.  A "|" counts only as a word of its own
 * followed by a filter's name (abbreviations accepted); any other line is
 * taken as it always was.  The command's words are matched and run as
 * without the filters, and what its handler prints reaches the filters
 * line by line.  "?" and Tab after the "|" list and complete the filters'
 * names; a bad regular expression is shown with a caret, and the command
 * does not run. */
CLI_EXPORT void cli_shell_filter_enable(uint8_t on) CLI_NOTHROW;

/* The pager and the terminal's width (non-zero on).  A session on a
 * terminal whose size is known then stops its output at every screenful
 * with "--More--": Space shows the next screenful, Enter the next line,
 * q or Ctrl-C drops the rest of the output (the command runs to its end,
 * its further output is discarded).  Help text that would run past a
 * terminal narrower than 80 columns is wrapped under itself.  A session
 * without a terminal size (a pipe, a file, a host's own streams) never
 * pages. */
CLI_EXPORT void cli_shell_pager_enable(uint8_t on) CLI_NOTHROW;

/* Registers "terminal length <0-512>" and "terminal width <0-512>" in
 * every node in use, for every privilege: the session's screen rows (0: no
 * paging) and columns (0: no limit), which then win over the size the
 * terminal tells.  Call it once, after the nodes are built.  Returns 0, or
 * the first registration's failure. */
CLI_EXPORT uint32_t cli_shell_terminal_cmds_install(void) CLI_NOTHROW;

/* The size of the session's terminal, as a transport learns it (an SSH
 * pty-req or window-change; telnet and the console tell theirs to the
 * library themselves).  Marks the session as a terminal.  Any thread.
 * Returns 0, or 3 for a NULL shell. */
CLI_EXPORT uint32_t cli_shell_term_size_set(cli_shell_t *shell, uint16_t cols,
                                            uint16_t rows) CLI_NOTHROW;
/* The size the session's output is fitted to: the terminal's, or what
 * "terminal width" and "terminal length" set; 0 where none is known.
 * Returns 0, or 3 for a NULL argument. */
CLI_EXPORT uint32_t cli_shell_term_size_get(const cli_shell_t *shell, uint16_t *cols,
                                            uint16_t *rows) CLI_NOTHROW;

/* Telnet's window size option (non-zero on), for connections opened
 * later: after the fixed negotiation, which stays as it is, the server
 * also sends IAC DO NAWS (FF FD 1F).  The client's subnegotiations of its
 * size are then taken wherever they arrive, during the first second or
 * later, and every telnet command the client sends is kept out of the
 * line (IAC IAC is a data byte 255).  A client that tells no size is not
 * paged.  Only cli_telnet_open() does this; the eCos variant does not. */
CLI_EXPORT void cli_telnet_naws_enable(uint8_t on) CLI_NOTHROW;

/* The console's window has changed size: call it from a SIGWINCH handler
 * (it is async-signal-safe) or wherever the host learns of the change.
 * The console session reads the size again (TIOCGWINSZ on standard output,
 * as at its start) before its next output. */
CLI_EXPORT void cli_console_size_changed(void) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_OUTPUT_H */
