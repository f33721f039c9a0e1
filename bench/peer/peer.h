/*
 * The peer: libcli 1.10 holding the same commands as the library, for
 * side-by-side figures.
 *
 * The peer never sees the library: the benchmark hands it every command's
 * syntax and help strings in the library's registration order, one mode
 * per node.  A syntax's keywords become a chain of nested libcli commands;
 * its other pieces become positional arguments (CLI_CMD_ARGUMENT) whose
 * validators check ranges, MAC and IP addresses and word choices as the
 * library does.  libcli wants the command words before the arguments, so a
 * line typed for the library is given to libcli with its keyword words
 * first (peer_line()); the words themselves are the same.
 *
 * A command's callback collects its argument values and hands them with
 * the command's name to the forward function, as the library's handlers
 * hand theirs to the kernel channel, and prints the text it gets back.
 *
 * Only the functions below are global in the peer object.
 */
#ifndef VX_BENCH_PEER_H
#define VX_BENCH_PEER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Carries a command: fills out (out_size bytes, terminated) with the text
 * to print and returns the command's code, 0 for success. */
typedef uint32_t (*peer_forward_fn)(const char *name, int argc, char **argv, char *out,
                                    size_t out_size, void *ctx);

/* Creates the libcli instance (its own built-in commands included).
 * Returns 0, or -1 when libcli fails. */
int peer_begin(peer_forward_fn forward, void *ctx);
/* Registers one command into the mode of the node; both strings must
 * outlive the peer.  Returns 0, 1 when the
 * same keyword chain is already a command of that mode (nothing is
 * registered), -1 when libcli refuses. */
int peer_register(uint32_t node, const char *syntax, const char *help);
/* Ends the registration: drops the lookup table that registration used. */
void peer_end(void);
/* Makes the node's mode the current one (as a session that entered it). */
void peer_enter_mode(uint32_t node, const char *name);
/* Runs one line with cli_run_command(); returns its result (CLI_OK 0). */
int peer_run(const char *line);
/* Writes into out (size bytes, terminated) the line as libcli takes it:
 * the words of line typed for syntax, keyword words first.  Returns the
 * length, or 0 when it does not fit. */
size_t peer_line(const char *syntax, const char *line, char *out, size_t size);
/* Returns the bytes printed so far.  With text, *text gets what was
 * printed since the last call while capture was on (valid until the next
 * call).  capture sets whether printing is kept from now on. */
size_t peer_output(int capture, const char **text);
/* Commands registered, their positional arguments, chains refused as
 * duplicates, libcli refusals. */
void peer_counts(uint32_t *registered, uint32_t *arguments, uint32_t *duplicates,
                 uint32_t *refused);

#ifdef __cplusplus
}
#endif

#endif /* VX_BENCH_PEER_H */
