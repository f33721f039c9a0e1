/* The peer: the library's commands held by libcli 1.10 (see peer.h).
 * Written in C like libcli, and compiled into one relocatable object with
 * libcli.a; every symbol but the peer_* functions is made local afterwards.
 * This file: what both models share. */
#include "peer/peer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "peer/model.h"

/* The text a command's forward function answers (one command at a time). */
static char g_answer[8192];

void pm_row_split(struct pm_row *row, const char *syntax, const char *help) {
    row->np = pm_pieces(syntax, row->ps);
    int nh = pm_split(help, '\n', row->hs, row->hl, PM_PIECES_MAX * 2);
    int h = 0;
    for (int i = 0; i < row->np; i++) {
        row->help_of[i] = h < nh ? h : -1;
        h += row->ps[i].help_lines;
    }
}

const char *pm_row_help(const struct pm_row *row, int i, char *buf, size_t size) {
    int line = row->help_of[i];
    return line >= 0 ? pm_cut(buf, size, row->hs[line], row->hl[line]) : "";
}

/* FNV-1a's xor-then-multiply step, with the parent mixed into the start value so that the same
   word under different parents begins its probe at different slots. */
static uint64_t hash_of(uintptr_t parent, const char *w, size_t n) {
    uint64_t h = 1469598103934665603ULL ^ (uint64_t)parent;
    for (size_t i = 0; i < n; i++)
        h = (h ^ (unsigned char)w[i]) * 1099511628211ULL;
    return h;
}

/* Linear probing. The mask needs a power-of-two count, and the loop ends on a miss only because
   pm_slot_of() keeps at least half of the slots empty. */
static struct pm_slot *find_slot(const struct pm_slots *t, uintptr_t parent, const char *w,
                                 size_t n) {
    size_t mask = t->count - 1;
    for (size_t i = (size_t)hash_of(parent, w, n) & mask;; i = (i + 1) & mask) {
        struct pm_slot *s = &t->slots[i];
        /* w is not terminated at n, so the stored word must also end there: looking up "show" must
           not stop at a stored "shower". */
        if (s->word == NULL ||
            (s->parent == parent && strncmp(s->word, w, n) == 0 && s->word[n] == '\0'))
            return s;
    }
}

/* The size starts at 4096 and doubles, so it stays a power of two. When memory runs out the old
   table is put back untouched and stays usable. */
static int grow(struct pm_slots *t) {
    struct pm_slots old = *t;
    t->count = old.count ? old.count * 2 : 4096;
    t->slots = calloc(t->count, sizeof *t->slots);
    if (t->slots == NULL) {
        *t = old;
        return -1;
    }
    /* Each entry is placed afresh, because its slot depends on the mask, which has just changed. */
    for (size_t i = 0; i < old.count; i++)
        if (old.slots[i].word != NULL)
            *find_slot(t, old.slots[i].parent, old.slots[i].word, strlen(old.slots[i].word)) =
                old.slots[i];
    free(old.slots);
    return 0;
}

struct pm_slot *pm_slot_of(struct pm_slots *t, uintptr_t parent, const char *w, size_t n) {
    /* Room is made before the search, for an entry that may turn out to exist already. With 4096
       slots the table grows once 2048 are used (2049 * 2 > 4096); an empty table (count 0) gets
       its first slots here, before find_slot() computes a mask. */
    if ((t->used + 1) * 2 > t->count && grow(t) != 0)
        return NULL;
    return find_slot(t, parent, w, n);
}

void pm_slots_free(struct pm_slots *t) {
    free(t->slots);
    t->slots = NULL;
    t->count = t->used = 0;
}

struct cli_command *pm_find_or_add(struct peer *p, struct cli_command *parent, int mode,
                                   const char *w, size_t n, const char *help) {
    /* Top-level commands have no parent command, so the mode number takes its place and the same
       word can exist once in each mode. */
    uintptr_t key = parent != NULL ? (uintptr_t)parent : (uintptr_t)mode;
    struct pm_slot *s = pm_slot_of(&p->chains, key, w, n);
    if (s == NULL)
        return NULL;
    /* A word that is already registered keeps the help of its first registration; the help passed
       now is ignored. */
    if (s->word != NULL)
        return s->cmd;
    char word[256];
    if (n >= sizeof word)
        return NULL;
    pm_cut(word, sizeof word, w, n);
    struct cli_command *c =
        cli_register_command(p->cli, parent, word, NULL, PRIVILEGE_UNPRIVILEGED, mode, help);
    if (c == NULL)
        return NULL;
    /* The slot is filled only after libcli has accepted the command, so a refusal leaves it empty.
       The key word must be the command's own string, since the local buffer ends with this call. */
    s->parent = key;
    s->word = c->command;
    s->cmd = c;
    p->chains.used++;
    p->counts.commands++;
    return c;
}

/* An argument's name is its piece's text, with "#<n>" added when the text
 * occurs again in the same command (libcli wants distinct names). */
static int validate_argument(struct cli_def *cli, const char *name, const char *value) {
    (void)cli;
    /* Without the "#<n>" suffix a repeated argument is classified exactly like its first
       occurrence. */
    const char *hash = strchr(name, '#');
    struct pm_piece piece = pm_classify(name, hash != NULL ? (size_t)(hash - name) : strlen(name));
    return pm_valid(&piece, value) ? CLI_OK : CLI_ERROR;
}

pm_validator_fn pm_validator_of(const struct pm_piece *piece) {
    return piece->k == PM_VARIABLE ? NULL : validate_argument;
}

const char *pm_argument_name(const struct pm_row *row, const int *args, int i, char *buf,
                             size_t size) {
    const struct pm_piece *piece = &row->ps[args[i]];
    int repeat = 1;
    /* Only earlier positional pieces count, as optional ones are never registered under a name.
       The second occurrence of a text becomes "text#2", the first stays plain. */
    for (int j = 0; j < i; j++) {
        const struct pm_piece *q = &row->ps[args[j]];
        repeat += !q->optional && q->len == piece->len &&
                  memcmp(q->text, piece->text, piece->len) == 0;
    }
    /* The text is cut three bytes short so that the suffix and its terminator still fit in buf. */
    pm_cut(buf, size - 3, piece->text, piece->len);
    if (repeat > 1) {
        size_t at = strlen(buf);
        buf[at++] = '#';
        buf[at++] = (char)('0' + repeat % 10);
        buf[at] = '\0';
    }
    return buf;
}

int pm_add_arguments(struct peer *p, struct cli_command *cmd, int mode, const struct pm_row *row,
                     const int *args, int n) {
    struct pm_optional_set *opt = NULL;
    char text[256], name[288];
    for (int i = 0; i < n; i++) {
        const struct pm_piece *piece = &row->ps[args[i]];
        /* Optional pieces are not announced to libcli. They are collected under the full command
           name, by which pm_command() finds them to check the leftover words. */
        if (piece->optional) {
            if (opt == NULL) {
                opt = calloc(1, sizeof *opt);
                if (opt == NULL)
                    return -1;
                opt->mode = mode;
                opt->command = strdup(cmd->full_command_name);
            }
            if (opt->count < PM_ARGS_MAX)
                opt->pieces[opt->count++] = *piece;
            continue;
        }
        if (cli_register_optarg(cmd, pm_argument_name(row, args, i, name, sizeof name),
                                CLI_CMD_ARGUMENT, PRIVILEGE_UNPRIVILEGED, mode,
                                pm_row_help(row, args[i], text, sizeof text), NULL,
                                pm_validator_of(piece), NULL) == NULL) {
            /* The set is not linked to the peer yet, so it has to be freed here; peer_done() would
               not find it. */
            if (opt != NULL)
                free(opt->command);
            free(opt);
            return -1;
        }
        p->counts.optargs++;
    }
    if (opt != NULL) {
        opt->next = p->optional;
        p->optional = opt;
    }
    return 0;
}

static void peer_print(struct cli_def *cli, const char *line) {
    struct peer *p = cli_get_context(cli);
    /* libcli prints line by line; a terminal would get CR LF after each. */
    size_t n = strlen(line);
    p->out_bytes += n + 2;
    if (p->capture) {
        /* The three extra bytes are CR, LF and the terminator. captured_len leaves the terminator
           out, so the next line overwrites it: "ok" adds 4 to the length but needs 5 bytes. */
        char *t = realloc(p->captured, p->captured_len + n + 3);
        if (t == NULL)
            return;
        memcpy(t + p->captured_len, line, n);
        memcpy(t + p->captured_len + n, "\r\n", 3);
        p->captured = t;
        p->captured_len += n + 2;
    }
}

static const struct pm_optional_set *optional_of(const struct peer *p, int mode,
                                                 const char *command) {
    for (const struct pm_optional_set *o = p->optional; o != NULL; o = o->next)
        if ((o->mode == mode || o->mode == MODE_ANY) && strcmp(o->command, command) == 0)
            return o;
    return NULL;
}

int pm_command(struct cli_def *cli, const char *command, char **argv, int argc) {
    struct peer *p = cli_get_context(cli);
    char *args[PM_ARGS_MAX];
    int n = 0;
    char name[512];
    /* The chosen field becomes part of the name before anything uses it, so both the lookup of
       optional pieces and the forward function see "command field". */
    if (p->chosen != NULL) {
        snprintf(name, sizeof name, "%s %.*s", command, (int)p->chosen_len, p->chosen);
        command = name;
    }
    /* Positional values come first, in libcli's order. The field argument is skipped because the
       name already carries it. */
    for (struct cli_optarg_pair *o = cli_get_all_found_optargs(cli); o != NULL && n < PM_ARGS_MAX;
         o = o->next)
        if (p->chosen == NULL || strcmp(o->name, PM_FIELD_NAME) != 0)
            args[n++] = o->value;
    if (argc > 0) {
        /* Leftover words are matched to the optional pieces by position: fewer words than pieces
           are fine, more are an error, and so is any leftover word for a command without a set. */
        const struct pm_optional_set *o = optional_of(p, cli->mode, command);
        if (o == NULL || argc > o->count) {
            cli_error(cli, "Too many arguments");
            return CLI_ERROR_ARG;
        }
        for (int i = 0; i < argc && n < PM_ARGS_MAX; i++) {
            if (!pm_valid(&o->pieces[i], argv[i])) {
                cli_error(cli, "Invalid argument %s", argv[i]);
                return CLI_ERROR_ARG;
            }
            args[n++] = argv[i];
        }
    }
    /* The buffer is shared by all commands; without this a command that answers nothing would
       print the previous answer again. */
    g_answer[0] = '\0';
    uint32_t code = p->forward(command, n, args, g_answer, sizeof g_answer, p->ctx);
    if (g_answer[0] != '\0')
        cli_print(cli, "%s", g_answer);
    return code == 0 ? CLI_OK : CLI_ERROR;
}

struct peer *pm_new(enum peer_model model, peer_forward_fn forward, void *ctx) {
    struct peer *p = calloc(1, sizeof *p);
    if (p == NULL)
        return NULL;
    p->cli = cli_init();
    if (p->cli == NULL) {
        free(p);
        return NULL;
    }
    p->model = model;
    p->forward = forward;
    p->ctx = ctx;
    /* peer_print() and pm_command() get only the cli_def from libcli and reach the peer through
       this context. */
    cli_set_context(p->cli, p);
    cli_print_callback(p->cli, peer_print);
    return p;
}

PEER_EXPORT struct peer *peer_begin(peer_forward_fn forward, void *ctx) {
    return pm_new(PEER_PER_COMMAND, forward, ctx);
}

PEER_EXPORT int peer_register(struct peer *p, uint32_t node, const char *syntax, const char *help) {
    return pm_register_per_command(p, node, syntax, help);
}

/* Call this after the last registration. The commands stay in libcli, but without the table
   pm_find_or_add() no longer recognises them and would register their words again. */
PEER_EXPORT void peer_end(struct peer *p) { pm_slots_free(&p->chains); }

PEER_EXPORT void peer_enter_mode(struct peer *p, uint32_t node, const char *name) {
    cli_set_configmode(p->cli, PM_MODE_BASE + (int)node, name);
}

PEER_EXPORT int peer_run(struct peer *p, const char *line) {
    /* Clears the field chosen by the previous line, which pm_command() would otherwise append to
       this command's name. */
    p->chosen = NULL;
    return cli_run_command(p->cli, line);
}

/* The words of line typed for syntax, command words first when
 * command_words_first. */
static size_t line_of(int command_words_first, const char *syntax, const char *line, char *out,
                      size_t size) {
    struct pm_piece ps[PM_PIECES_MAX];
    int np = pm_pieces(syntax, ps);
    const char *ws[PM_PIECES_MAX];
    size_t wl[PM_PIECES_MAX];
    int nw = pm_split(line, ' ', ws, wl, PM_PIECES_MAX);
    size_t at = 0;
    /* With command_words_first, pass 0 copies the command words and pass 1 the rest, each in typed
       order: a value typed between two command words moves behind both. Words beyond the syntax's
       pieces count as values. Without it, pass 0 copies everything. */
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < nw; i++) {
            int first = !command_words_first || (i < np && pm_is_command_word(&ps[i]));
            if (first != (pass == 0))
                continue;
            /* Room for a blank, the word and the terminator. A result of 0 means that the line did
               not fit or had no words. */
            if (at + wl[i] + 2 > size)
                return 0;
            if (at > 0)
                out[at++] = ' ';
            memcpy(out + at, ws[i], wl[i]);
            at += wl[i];
        }
    if (size == 0)
        return 0;
    out[at] = '\0';
    return at;
}

PEER_EXPORT size_t peer_line(const struct peer *p, const char *syntax, const char *line, char *out,
                             size_t size) {
    return line_of(p->model == PEER_PER_COMMAND, syntax, line, out, size);
}

PEER_EXPORT size_t peer_handler_words(const char *syntax, const char *line, char *out,
                                      size_t size) {
    return line_of(1, syntax, line, out, size);
}

/* Returns the running total of bytes, which is never reset here, so the output of one command is
   the difference between two calls. The text handed out belongs to the peer and lasts until the
   next call that asks for text, or peer_done(). A NULL text discards what was captured. */
PEER_EXPORT size_t peer_output(struct peer *p, int capture, const char **text) {
    if (text != NULL) {
        free(p->last);
        p->last = p->captured != NULL ? p->captured : strdup("");
        *text = p->last;
    } else {
        free(p->captured);
    }
    p->captured = NULL;
    p->captured_len = 0;
    p->capture = capture != 0;
    return p->out_bytes;
}

/* A peer with a plan reports the plan's counts; otherwise the counts are those gathered during
   registration. */
PEER_EXPORT void peer_get_counts(const struct peer *p, struct peer_counts *out) {
    *out = p->plan != NULL ? pm_plan_counts(p->plan) : p->counts;
}

PEER_EXPORT void peer_done(struct peer *p) {
    if (p == NULL)
        return;
    peer_end(p);
    pm_free_shared(p);
    cli_done(p->cli);
    /* With a plan the optional sets are the plan's, so only a peer without one frees them. */
    for (struct pm_optional_set *o = p->plan == NULL ? p->optional : NULL, *next; o != NULL;
         o = next) {
        next = o->next;
        free(o->command);
        free(o);
    }
    free(p->captured);
    free(p->last);
    free(p);
}
