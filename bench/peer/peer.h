/*
 * The peer: libcli 1.10 holding the same commands as the library, for
 * side-by-side figures, in two models.
 *
 * The peer never sees the library: the benchmark hands it every command's
 * syntax and help strings in the library's registration order, one mode
 * per node, everything at one privilege.  Arguments are positional libcli
 * arguments (CLI_CMD_ARGUMENT) whose validators check ranges, MAC and IP
 * addresses and word choices as the library does; trailing optional pieces
 * are words that the command's callback checks.
 *
 * PEER_PER_COMMAND, one libcli command per registration: a syntax's
 * keywords become a chain of nested libcli commands, its other pieces the
 * command's arguments.  libcli wants the command words before the
 * arguments, so a line typed for the library is given to libcli with its
 * keyword words first (peer_line()); the words themselves are the same.
 *
 * PEER_SHARED, as a libcli user who cares about memory and start-up would
 * write it: the leading keyword chain that rows share is one libcli command
 * (nested commands where chains branch); a keyword after the arguments (a
 * register's field) is one argument of that command whose value chooses a
 * transient mode, and the parameter tail after the field is registered in
 * that mode once for every distinct tail of the command and shared by all
 * fields that have it.  Rows registered in (nearly) every node (the
 * built-ins, reg_op) are registered once in MODE_ANY.  Lines are typed as
 * for the library.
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

enum peer_model { PEER_PER_COMMAND, PEER_SHARED };

/* Carries a command: fills out (out_size bytes, terminated) with the text
 * to print and returns the command's code, 0 for success. */
typedef uint32_t (*peer_forward_fn)(const char *name, int argc, char **argv, char *out,
                                    size_t out_size, void *ctx);

struct peer;

/* What registration made of the rows. */
struct peer_counts {
    uint32_t rows;          /* rows registered */
    uint32_t everywhere;    /* rows already held in MODE_ANY (shared model) */
    uint32_t duplicates;    /* rows whose command (or field) was already there */
    uint32_t refused;       /* rows libcli or the model could not take */
    uint32_t commands;      /* libcli commands registered, chain words included */
    uint32_t callables;     /* of which with a callback */
    uint32_t optargs;       /* libcli optargs registered */
    uint32_t fields;        /* field values of the shared model's commands */
    uint32_t tails;         /* parameter tails registered once and shared */
};

/* PEER_PER_COMMAND: creates the libcli instance (its own built-in
 * commands included); NULL when libcli fails.  Then every row is
 * registered, and peer_end() ends the registration (drops the table that
 * only registration used). */
struct peer *peer_begin(peer_forward_fn forward, void *ctx);
/* Registers one row into the mode of the node; both strings must outlive
 * the peer.  Returns 0; 1 when the row adds nothing (its command is
 * already there); -1 when it is refused. */
int peer_register(struct peer *p, uint32_t node, const char *syntax, const char *help);
void peer_end(struct peer *p);

/* PEER_SHARED: the model is worked out from the rows beforehand, as a
 * generator would emit it as code and constant tables: every libcli call
 * with its strings, and the fields of every command.  peer_load() makes
 * the calls; that is the model's start-up. */
struct peer_plan;
struct peer_plan *peer_plan_new(void);
/* Adds one row as peer_register() does; everywhere: the row is registered
 * in (nearly) every node, so the model holds it once, in MODE_ANY. */
int peer_plan_add(struct peer_plan *plan, uint32_t node, const char *syntax, const char *help,
                  int everywhere);
/* Ends the planning: writes the fields' help and drops what only planning
 * used. */
void peer_plan_end(struct peer_plan *plan);
/* A peer made from the ended plan, which must outlive it; NULL when libcli
 * fails.  One load at a time. */
struct peer *peer_load(struct peer_plan *plan, peer_forward_fn forward, void *ctx);
void peer_plan_free(struct peer_plan *plan);

/* Makes the node's mode the current one (as a session that entered it). */
void peer_enter_mode(struct peer *p, uint32_t node, const char *name);
/* Runs one line with cli_run_command(); returns its result (CLI_OK 0). */
int peer_run(struct peer *p, const char *line);
/* Writes into out (size bytes, terminated) the line as this model takes
 * it: the words of line typed for syntax (keyword words first for
 * PEER_PER_COMMAND).  Returns the length, or 0 when it does not fit. */
size_t peer_line(const struct peer *p, const char *syntax, const char *line, char *out,
                 size_t size);
/* Writes into out what a row's handler gets of the line typed for syntax:
 * its command words (with the field of the shared model), then its
 * values, in order.  Returns the length, or 0 when it does not fit. */
size_t peer_handler_words(const char *syntax, const char *line, char *out, size_t size);
/* Returns the bytes printed so far.  With text, *text gets what was
 * printed since the last call while capture was on (valid until the next
 * call).  capture sets whether printing is kept from now on. */
size_t peer_output(struct peer *p, int capture, const char **text);
void peer_get_counts(const struct peer *p, struct peer_counts *out);
/* Frees the peer and its libcli instance (not its plan). */
void peer_done(struct peer *p);

#ifdef __cplusplus
}
#endif

#endif /* VX_BENCH_PEER_H */
