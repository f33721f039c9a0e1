/* The shared model (see peer.h): keyword chains, field arguments that
 * choose a transient mode, and parameter tails registered once per
 * command in that mode.  Planning works the model out from the rows;
 * loading makes its libcli calls. */
#include <stdlib.h>
#include <string.h>

#include "peer/model.h"

/* Transient modes of the tails, clear of the nodes' modes. */
#define PM_TAIL_MODE_BASE 1000

struct pm_field {
    const char *word; /* in the row's syntax */
    uint16_t len;
    uint16_t mode; /* the transient mode of its tail */
};

struct pm_text {
    const char *text;
    size_t len;
};

/* The fields of one command. */
struct pm_plan_set {
    struct pm_field *fields;
    uint32_t count, cap;
    char *help; /* of the field argument, with every field's line */
    /* Planning only: the help line of every field, the arguments before
     * the field and every distinct tail (tail k: mode base + k). */
    struct pm_text *field_help;
    char *pre;
    char **tails;
    uint32_t tail_count;
};

enum pm_op_kind { PM_OP_COMMAND, PM_OP_ARGUMENT, PM_OP_FIELD };

/* One libcli call of the load. */
struct pm_op {
    enum pm_op_kind kind;
    int mode;
    uint32_t target; /* command: its parent's op + 1 (0 at the top); else its command's op */
    uint32_t set;    /* command: its field set + 1 (0 for none); field: its set */
    int callback;    /* command: has one */
    pm_validator_fn validator;
    char *word; /* command word or argument name */
    char *help;
};

struct peer_plan {
    struct pm_op *ops;
    uint32_t op_count, op_cap;
    struct pm_plan_set *sets;
    uint32_t set_count, set_cap;
    struct pm_optional_set *optional;
    struct pm_slots chains; /* planning only */
    struct cli_command **loaded; /* per op, while loading */
    struct peer_counts counts;
};

/* At run time: the field sets by the field argument's name as libcli
 * keeps it, in an open-addressing table. */
struct pm_key {
    const char *key;
    const struct pm_plan_set *set;
};
struct pm_shared {
    struct pm_key *by_key;
    size_t cap;
};

static struct pm_key *key_slot(const struct pm_shared *s, const char *key) {
    size_t mask = s->cap - 1;
    for (size_t i = (size_t)(((uintptr_t)key >> 4) * 0x9e3779b97f4a7c15ULL) & mask;;
         i = (i + 1) & mask)
        if (s->by_key[i].key == NULL || s->by_key[i].key == key)
            return &s->by_key[i];
}

static const struct pm_plan_set *set_of(const struct peer *p, const char *key) {
    return p->shared != NULL ? key_slot(p->shared, key)->set : NULL;
}

/* The field's value chooses the transient mode of its tail: the field
 * written out, or the only one that begins with the value. */
static int field_chosen(struct cli_def *cli, const char *name, const char *value) {
    struct peer *p = cli_get_context(cli);
    const struct pm_plan_set *set = set_of(p, name);
    if (set == NULL)
        return CLI_ERROR;
    size_t n = strlen(value);
    const struct pm_field *chosen = NULL;
    int matches = 0;
    for (uint32_t i = 0; i < set->count; i++) {
        const struct pm_field *f = &set->fields[i];
        if (f->len < n || memcmp(f->word, value, n) != 0)
            continue;
        chosen = f;
        if (f->len == n) {
            matches = 1;
            break;
        }
        matches++;
    }
    if (matches != 1) {
        cli_error(cli, "%s field %s", matches == 0 ? "Unknown" : "Ambiguous", value);
        return CLI_ERROR;
    }
    p->chosen = chosen->word;
    p->chosen_len = chosen->len;
    cli_set_transient_mode(cli, chosen->mode);
    return CLI_OK;
}

static int field_completions(struct cli_def *cli, const char *name, const char *word,
                             struct cli_comphelp *comphelp) {
    const struct pm_plan_set *set = set_of(cli_get_context(cli), name);
    if (set == NULL)
        return CLI_ERROR;
    size_t n = word != NULL ? strlen(word) : 0;
    char buf[256];
    for (uint32_t i = 0; i < set->count; i++) {
        const struct pm_field *f = &set->fields[i];
        if (f->len >= n && memcmp(f->word, word, n) == 0)
            cli_add_comphelp_entry(comphelp, pm_cut(buf, sizeof buf, f->word, f->len));
    }
    return CLI_OK;
}

/* ---- planning ---- */

static char *copy_of(const char *s, size_t n) {
    char *c = malloc(n + 1);
    if (c != NULL)
        pm_cut(c, n + 1, s, n);
    return c;
}

/* Makes room for one more element after count in *data (capacity *cap,
 * doubled from first).  0, or -1 when memory runs out. */
static int room_for_one(void **data, uint32_t *cap, uint32_t count, size_t size, uint32_t first) {
    if (count < *cap)
        return 0;
    uint32_t more = *cap ? *cap * 2 : first;
    void *bigger = realloc(*data, more * size);
    if (bigger == NULL)
        return -1;
    *data = bigger;
    *cap = more;
    return 0;
}

/* A new op; the strings are copied.  UINT32_MAX when memory runs out. */
static uint32_t add_op(struct peer_plan *plan, enum pm_op_kind kind, int mode, uint32_t target,
                       const char *word, const char *help) {
    if (room_for_one((void **)&plan->ops, &plan->op_cap, plan->op_count, sizeof *plan->ops,
                     4096) != 0)
        return UINT32_MAX;
    struct pm_op *op = &plan->ops[plan->op_count];
    *op = (struct pm_op){kind, mode, target, 0, 0, NULL, copy_of(word, strlen(word)),
                         copy_of(help, strlen(help))};
    if (op->word == NULL || op->help == NULL) {
        free(op->word);
        free(op->help);
        return UINT32_MAX;
    }
    if (kind == PM_OP_COMMAND)
        plan->counts.commands++;
    else
        plan->counts.optargs++;
    return plan->op_count++;
}

/* The command op of word w under the command op parent (UINT32_MAX: at the
 * top of mode), planned when it is new; UINT32_MAX when memory runs out. */
static uint32_t chain_op(struct peer_plan *plan, uint32_t parent, int mode, const char *w,
                         size_t n, const char *help) {
    uintptr_t key = parent != UINT32_MAX ? ((uintptr_t)parent + 1) << 1
                                         : ((uintptr_t)(uint32_t)mode << 1) | 1;
    struct pm_slot *s = pm_slot_of(&plan->chains, key, w, n);
    if (s == NULL)
        return UINT32_MAX;
    if (s->word != NULL)
        return s->index;
    char word[256];
    if (n >= sizeof word)
        return UINT32_MAX;
    uint32_t op = add_op(plan, PM_OP_COMMAND, mode, parent != UINT32_MAX ? parent + 1 : 0,
                         pm_cut(word, sizeof word, w, n), help);
    if (op == UINT32_MAX)
        return UINT32_MAX;
    s->parent = key;
    s->word = plan->ops[op].word;
    s->index = op;
    plan->chains.used++;
    return op;
}

/* Plans args[from..to) of the row as positional arguments of the command
 * op in mode; optional pieces become words the callback checks (the
 * command's full name given), or are refused without one.  0 or -1. */
static int plan_arguments(struct peer_plan *plan, uint32_t cmd, int mode, const struct pm_row *row,
                          const int *args, int from, int to, const char *full_name) {
    struct pm_optional_set *opt = NULL;
    char name[288], text[256];
    for (int i = from; i < to; i++) {
        const struct pm_piece *piece = &row->ps[args[i]];
        if (piece->optional) {
            if (full_name == NULL)
                return -1;
            if (opt == NULL) {
                if ((opt = calloc(1, sizeof *opt)) == NULL)
                    return -1;
                opt->mode = mode;
                opt->command = copy_of(full_name, strlen(full_name));
                opt->next = plan->optional;
                plan->optional = opt;
            }
            if (opt->count < PM_ARGS_MAX)
                opt->pieces[opt->count++] = *piece;
            continue;
        }
        uint32_t op = add_op(plan, PM_OP_ARGUMENT, mode, cmd,
                             pm_argument_name(row, args, i, name, sizeof name),
                             pm_row_help(row, args[i], text, sizeof text));
        if (op == UINT32_MAX)
            return -1;
        plan->ops[op].validator = pm_validator_of(piece);
    }
    return 0;
}

/* The texts of pieces args[from..to) joined by blanks, in a new string. */
static char *pieces_text(const struct pm_row *row, const int *args, int from, int to) {
    size_t n = 1;
    for (int i = from; i < to; i++)
        n += row->ps[args[i]].len + 3;
    char *s = malloc(n), *at = s;
    if (s == NULL)
        return NULL;
    for (int i = from; i < to; i++) {
        const struct pm_piece *q = &row->ps[args[i]];
        if (q->optional)
            *at++ = '[';
        memcpy(at, q->text, q->len);
        at += q->len;
        if (q->optional)
            *at++ = ']';
        *at++ = ' ';
    }
    *at = '\0';
    return s;
}

/* A new field set for the command op: the arguments before the field and
 * the field argument.  UINT32_MAX when refused. */
static uint32_t new_set(struct peer_plan *plan, uint32_t cmd, int mode, const struct pm_row *row,
                        const int *args, int pre) {
    if (room_for_one((void **)&plan->sets, &plan->set_cap, plan->set_count, sizeof *plan->sets,
                     256) != 0)
        return UINT32_MAX;
    struct pm_plan_set *set = &plan->sets[plan->set_count];
    memset(set, 0, sizeof *set);
    if (plan_arguments(plan, cmd, mode, row, args, 0, pre, NULL) != 0 ||
        (set->pre = pieces_text(row, args, 0, pre)) == NULL)
        return UINT32_MAX;
    uint32_t op = add_op(plan, PM_OP_FIELD, mode, cmd, PM_FIELD_NAME, "Field");
    if (op == UINT32_MAX) {
        free(set->pre);
        return UINT32_MAX;
    }
    plan->ops[op].set = plan->set_count;
    plan->ops[cmd].set = plan->set_count + 1;
    return plan->set_count++;
}

/* The transient mode of the row's tail, planning the tail when the
 * command has none like it; -1 when refused. */
static int tail_mode(struct peer_plan *plan, struct pm_plan_set *set, uint32_t cmd,
                     const struct pm_row *row, const int *args, int pre, int n) {
    char *text = pieces_text(row, args, pre, n);
    if (text == NULL)
        return -1;
    for (uint32_t k = 0; k < set->tail_count; k++)
        if (strcmp(set->tails[k], text) == 0) {
            free(text);
            return PM_TAIL_MODE_BASE + (int)k;
        }
    int mode = PM_TAIL_MODE_BASE + (int)set->tail_count;
    char **tails = realloc(set->tails, (set->tail_count + 1) * sizeof *tails);
    if (tails != NULL)
        set->tails = tails;
    if (tails == NULL || plan_arguments(plan, cmd, mode, row, args, pre, n, NULL) != 0) {
        free(text);
        return -1;
    }
    set->tails[set->tail_count++] = text;
    plan->counts.tails++;
    return mode;
}

static int add_field(struct pm_plan_set *set, const struct pm_row *row, int field, int mode) {
    const struct pm_piece *f = &row->ps[field];
    for (uint32_t i = 0; i < set->count; i++)
        if (set->fields[i].len == f->len && memcmp(set->fields[i].word, f->text, f->len) == 0)
            return 1;
    uint32_t help_cap = set->cap;
    if (room_for_one((void **)&set->field_help, &help_cap, set->count, sizeof *set->field_help,
                     4) != 0 ||
        room_for_one((void **)&set->fields, &set->cap, set->count, sizeof *set->fields, 4) != 0)
        return -1;
    int line = row->help_of[field];
    set->fields[set->count] = (struct pm_field){f->text, (uint16_t)f->len, (uint16_t)mode};
    set->field_help[set->count++] =
        line >= 0 ? (struct pm_text){row->hs[line], row->hl[line]} : (struct pm_text){"", 0};
    return 0;
}

/* Returns the result of peer_plan_add() after counting it. */
static int counted(struct peer_plan *plan, int result, int everywhere) {
    if (result < 0)
        plan->counts.refused++;
    else if (result > 0 && everywhere)
        plan->counts.everywhere++;
    else if (result > 0)
        plan->counts.duplicates++;
    else
        plan->counts.rows++;
    return result;
}

PEER_EXPORT struct peer_plan *peer_plan_new(void) { return calloc(1, sizeof(struct peer_plan)); }

PEER_EXPORT int peer_plan_add(struct peer_plan *plan, uint32_t node, const char *syntax,
                              const char *help, int everywhere) {
    const int mode = everywhere ? MODE_ANY : PM_MODE_BASE + (int)node;
    struct pm_row row;
    pm_row_split(&row, syntax, help);
    char text[256], full[512] = "";

    /* The leading keyword chain, then the arguments with at most one
     * keyword among them: the field. */
    uint32_t cmd = UINT32_MAX;
    int i = 0;
    for (; i < row.np && pm_is_command_word(&row.ps[i]); i++) {
        cmd = chain_op(plan, cmd, mode, row.ps[i].text, row.ps[i].len,
                       pm_row_help(&row, i, text, sizeof text));
        if (cmd == UINT32_MAX)
            return counted(plan, -1, everywhere);
        size_t at = strlen(full);
        if (at + row.ps[i].len + 2 > sizeof full)
            return counted(plan, -1, everywhere);
        if (at > 0)
            full[at++] = ' ';
        pm_cut(full + at, sizeof full - at, row.ps[i].text, row.ps[i].len);
    }
    if (cmd == UINT32_MAX)
        return counted(plan, -1, everywhere);
    int args[PM_PIECES_MAX];
    int na = 0, field = -1, pre = 0;
    for (; i < row.np; i++) {
        if (!pm_is_command_word(&row.ps[i]))
            args[na++] = i;
        else if (field >= 0)
            return counted(plan, -1, everywhere); /* a second keyword among the arguments */
        else {
            field = i;
            pre = na;
        }
    }
    struct pm_op *op = &plan->ops[cmd];
    if (field < 0 || (op->set == 0 && op->callback)) {
        if (op->callback)
            return counted(plan, 1, everywhere);
        op->callback = 1;
        plan->counts.callables++;
        return counted(plan, plan_arguments(plan, cmd, mode, &row, args, 0, na, full), everywhere);
    }
    uint32_t s = op->set - 1;
    if (op->set == 0) {
        if ((s = new_set(plan, cmd, mode, &row, args, pre)) == UINT32_MAX)
            return counted(plan, -1, everywhere);
        plan->ops[cmd].callback = 1;
        plan->counts.callables++;
    } else {
        char *mine = pieces_text(&row, args, 0, pre);
        int same = mine != NULL && strcmp(mine, plan->sets[s].pre) == 0;
        free(mine);
        if (!same)
            return counted(plan, -1, everywhere);
    }
    int tail = tail_mode(plan, &plan->sets[s], cmd, &row, args, pre, na);
    int added = tail < 0 ? -1 : add_field(&plan->sets[s], &row, field, tail);
    if (added == 0)
        plan->counts.fields++;
    return counted(plan, added, everywhere);
}

/* The field argument's help as cli_optarg_addhelp() would leave it after
 * one call per field ("Field\vfield\thelp..."), written once. */
static char *field_help(const struct pm_plan_set *set, const char *base) {
    size_t n = strlen(base) + 1;
    for (uint32_t i = 0; i < set->count; i++)
        n += set->fields[i].len + set->field_help[i].len + 2;
    char *text = malloc(n);
    if (text == NULL)
        return NULL;
    size_t at = strlen(base);
    memcpy(text, base, at);
    for (uint32_t i = 0; i < set->count; i++) {
        text[at++] = '\v';
        memcpy(text + at, set->fields[i].word, set->fields[i].len);
        at += set->fields[i].len;
        text[at++] = '\t';
        memcpy(text + at, set->field_help[i].text, set->field_help[i].len);
        at += set->field_help[i].len;
    }
    text[at] = '\0';
    return text;
}

PEER_EXPORT void peer_plan_end(struct peer_plan *plan) {
    for (uint32_t i = 0; i < plan->op_count; i++) {
        struct pm_op *op = &plan->ops[i];
        struct pm_plan_set *set = op->kind == PM_OP_FIELD ? &plan->sets[op->set] : NULL;
        if (set == NULL || set->field_help == NULL)
            continue;
        char *help = field_help(set, op->help);
        if (help != NULL) {
            free(op->help);
            op->help = help;
        }
        free(set->field_help);
        set->field_help = NULL;
        free(set->pre);
        set->pre = NULL;
        for (uint32_t k = 0; k < set->tail_count; k++)
            free(set->tails[k]);
        free(set->tails);
        set->tails = NULL;
        set->tail_count = 0;
    }
    pm_slots_free(&plan->chains);
    free(plan->loaded);
    plan->loaded = calloc(plan->op_count + 1, sizeof *plan->loaded);
}

struct peer_counts pm_plan_counts(const struct peer_plan *plan) { return plan->counts; }

PEER_EXPORT void peer_plan_free(struct peer_plan *plan) {
    if (plan == NULL)
        return;
    peer_plan_end(plan);
    for (uint32_t i = 0; i < plan->op_count; i++) {
        free(plan->ops[i].word);
        free(plan->ops[i].help);
    }
    for (uint32_t i = 0; i < plan->set_count; i++)
        free(plan->sets[i].fields);
    for (struct pm_optional_set *o = plan->optional, *next; o != NULL; o = next) {
        next = o->next;
        free(o->command);
        free(o);
    }
    free(plan->ops);
    free(plan->sets);
    free(plan->loaded);
    free(plan);
}

/* ---- loading ---- */

PEER_EXPORT struct peer *peer_load(struct peer_plan *plan, peer_forward_fn forward, void *ctx) {
    if (plan->loaded == NULL)
        return NULL;
    struct peer *p = pm_new(PEER_SHARED, forward, ctx);
    if (p == NULL)
        return NULL;
    p->plan = plan;
    p->optional = plan->optional;
    size_t cap = 16;
    while (cap < 2 * (size_t)plan->set_count)
        cap *= 2;
    p->shared = malloc(sizeof *p->shared);
    if (p->shared == NULL || (p->shared->by_key = calloc(cap, sizeof(struct pm_key))) == NULL) {
        peer_done(p);
        return NULL;
    }
    p->shared->cap = cap;
    struct cli_command **cmds = plan->loaded;
    for (uint32_t i = 0; i < plan->op_count; i++) {
        const struct pm_op *op = &plan->ops[i];
        if (op->kind == PM_OP_COMMAND) {
            cmds[i] = cli_register_command(p->cli, op->target ? cmds[op->target - 1] : NULL,
                                           op->word, op->callback ? pm_command : NULL,
                                           PRIVILEGE_UNPRIVILEGED, op->mode, op->help);
            if (cmds[i] == NULL)
                return peer_done(p), NULL;
            continue;
        }
        int field = op->kind == PM_OP_FIELD;
        struct cli_optarg *o = cli_register_optarg(
            cmds[op->target], op->word, CLI_CMD_ARGUMENT, PRIVILEGE_UNPRIVILEGED, op->mode, op->help,
            field ? field_completions : NULL, op->validator, field ? field_chosen : NULL);
        if (o == NULL)
            return peer_done(p), NULL;
        if (field)
            *key_slot(p->shared, o->name) = (struct pm_key){o->name, &plan->sets[op->set]};
    }
    return p;
}

void pm_free_shared(struct peer *p) {
    if (p->shared != NULL)
        free(p->shared->by_key);
    free(p->shared);
    p->shared = NULL;
}
