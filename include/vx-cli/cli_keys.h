/*
 * What users of other command lines expect: the usual editing keys,
 * Ctrl-Z and "do" in the configuration nodes, and help in nodes with more
 * commands than a listing takes.
 *
 * Every one of these is off when the library is loaded, and the library
 * then behaves exactly as without them.  A host turns on what it wants
 * after initialisation and before its sessions start (vx-cli-host does so
 * unless --plain is given):
 *
 *   cli_rl_keys_enable(1);            Home, End, Delete, Ctrl-W, Ctrl-Z ...
 *   cli_shell_do_cmd_install();       "do show ..." in the configuration nodes
 *   cli_shell_large_help_enable(1);   "?" lists every command of a large node
 */
#ifndef VX_CLI_KEYS_H
#define VX_CLI_KEYS_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

/* The usual keys (non-zero on), for line editors and shells created
 * afterwards.  Every escape sequence is then consumed whole: ESC "[", its
 * parameter and intermediate bytes and its final byte (at most 16 bytes
 * after the "[": a longer one rings the bell and its further bytes are
 * read as keys), or ESC "O" and one byte.  Of these, Up, Down, Left and
 * Right act as always (also with modifiers, ESC "[1;5C"); Home (ESC "[1~",
 * "[7~", "[H", "OH") and End (ESC "[4~", "[8~", "[F", "OF") move to the
 * start and the end of the line; Delete (ESC "[3~") deletes the character
 * under the cursor (nothing at the end of the line: the bell); PgUp and
 * PgDn (ESC "[5~", "[6~") and Insert (ESC "[2~") are consumed and do
 * nothing; any other sequence rings the bell.  Ctrl-B and Ctrl-F move left
 * and right; Ctrl-P and Ctrl-N are Up and Down (the history); Ctrl-W
 * deletes the word before the cursor (and the blanks after it), kept for
 * Ctrl-Y as Ctrl-K's text is.  Prompted input (a password) takes the same
 * keys but the history's and Ctrl-Y's, and keeps nothing it deleted.
 * Ctrl-Z in a configuration node (any node but the root node and node 1,
 * which "enable" enters) goes back to the root node as "end" does: the
 * typed text stays on the screen, unrun, and the root's prompt follows on
 * a new line, as after Ctrl-C; elsewhere it rings the bell. */
CLI_EXPORT void cli_rl_keys_enable(uint8_t on) CLI_NOTHROW;

/* Registers "do COMMAND ..." in every configuration node in use, for every
 * privilege: COMMAND and the words after it run as if typed in the
 * exec-level node the session came from (node 1, or the root node), with
 * the session's privilege, its filters after a "|" and its secret words
 * masked in the history; errors point at the typed words.  "?" and Tab
 * after "do " list and complete that node's commands.  Call it once,
 * after the nodes are built.  Returns 0, or the first registration's
 * failure. */
CLI_EXPORT uint32_t cli_shell_do_cmd_install(void) CLI_NOTHROW;

/* Help in large nodes (non-zero on).  Where more than the 1,023 commands a
 * line's candidates hold would be listed ("?" or Tab on an empty line of a
 * node of hardware registers), the listing is made from all of them, as
 * any other (through the pager when the session pages); only without the
 * memory for that does a line say that there are more than 1,023 commands
 * and to type the first letters of one.  Never "Command not found" for
 * words that commands of the node take.  Enter is not changed. */
CLI_EXPORT void cli_shell_large_help_enable(uint8_t on) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_KEYS_H */
