/*
 * Inside the peer object: what both models of the catalogue share (see
 * peer.h): the peer itself, the lookup of keyword chains during
 * registration, the arguments of a command, and the callback of every
 * command.
 */
#ifndef VX_BENCH_PEER_MODEL_H
#define VX_BENCH_PEER_MODEL_H

#include <libcli.h>
#include <stdint.h>

#include "peer/peer.h"
#include "peer/syntax.h"

#define PEER_EXPORT __attribute__((visibility("default")))

/* Modes of the nodes, clear of libcli's own MODE_EXEC and MODE_CONFIG. */
#define PM_MODE_BASE 100
#define PM_ARGS_MAX 16
/* The name of the shared model's field arguments. */
#define PM_FIELD_NAME "FIELD"

/* Registration only: the children of a command (or, under a mode's own
 * key, the top-level commands of that mode) by word, in an open-addressing
 * table.  The words are kept by the owner of the table. */
struct pm_slot {
    uintptr_t parent;
    const char *word;
    struct cli_command *cmd; /* the per-command model's */
    uint32_t index;          /* the shared model's: its command */
};
struct pm_slots {
    struct pm_slot *slots;
    size_t count, used;
};
/* The slot of word w (n bytes) under parent: the one that holds it, or an
 * empty one (word NULL) that the caller fills, counting it in used.  NULL
 * when memory runs out.  Valid until the next call. */
struct pm_slot *pm_slot_of(struct pm_slots *t, uintptr_t parent, const char *w, size_t n);
void pm_slots_free(struct pm_slots *t);

/* Trailing optional pieces of a command, checked by its callback on the
 * words that libcli leaves over. */
struct pm_optional_set {
    int mode;
    char *command; /* full command name */
    int count;
    struct pm_piece pieces[PM_ARGS_MAX];
    struct pm_optional_set *next;
};

struct pm_shared; /* the shared model's field sets by key (shared.c) */

struct peer {
    struct cli_def *cli;
    enum peer_model model;
    peer_forward_fn forward;
    void *ctx;
    struct pm_slots chains;
    struct pm_optional_set *optional; /* the plan's, for the shared model */
    const struct peer_plan *plan;
    struct pm_shared *shared;
    const char *chosen; /* the field the line being run chose (shared model) */
    size_t chosen_len;
    struct peer_counts counts;
    size_t out_bytes;
    int capture;
    char *captured, *last;
    size_t captured_len;
};

/* A syntax split for registration: its pieces, and for each the line of
 * the help text that explains it (hs/hl index, or -1). */
struct pm_row {
    struct pm_piece ps[PM_PIECES_MAX];
    int np;
    int help_of[PM_PIECES_MAX];
    const char *hs[PM_PIECES_MAX * 2];
    size_t hl[PM_PIECES_MAX * 2];
};
void pm_row_split(struct pm_row *row, const char *syntax, const char *help);
/* The help line of piece i as a string in buf ("" when it has none). */
const char *pm_row_help(const struct pm_row *row, int i, char *buf, size_t size);

/* The per-command model's command of word w (n bytes) under parent, or at
 * the top of mode when parent is NULL, registered when it is new.  NULL
 * when libcli refuses. */
struct cli_command *pm_find_or_add(struct peer *p, struct cli_command *parent, int mode,
                                   const char *w, size_t n, const char *help);

/* The name of a positional argument: its piece's text, with "#<n>" added
 * when the text occurs again among args[0..i) (libcli wants distinct
 * names); in buf. */
const char *pm_argument_name(const struct pm_row *row, const int *args, int i, char *buf,
                             size_t size);
/* The validator of a positional argument of the piece: NULL for a
 * variable, which takes any word. */
typedef int (*pm_validator_fn)(struct cli_def *, const char *, const char *);
pm_validator_fn pm_validator_of(const struct pm_piece *piece);

/* Registers pieces args[0..n) of the row as the command's positional
 * arguments in mode, its optional pieces as words that the callback checks.
 * Returns 0, or -1 when libcli refuses. */
int pm_add_arguments(struct peer *p, struct cli_command *cmd, int mode, const struct pm_row *row,
                     const int *args, int n);

/* The callback of every command: hands the command's name (with the
 * chosen field, as the row's handler is named) and its values to the
 * forward function and prints what it answers. */
int pm_command(struct cli_def *cli, const char *command, char **argv, int argc);

/* A peer of the model with its libcli instance; NULL when libcli fails. */
struct peer *pm_new(enum peer_model model, peer_forward_fn forward, void *ctx);
int pm_register_per_command(struct peer *p, uint32_t node, const char *syntax, const char *help);
struct peer_counts pm_plan_counts(const struct peer_plan *plan);
/* The shared model's part of peer_done(). */
void pm_free_shared(struct peer *p);

#endif /* VX_BENCH_PEER_MODEL_H */
