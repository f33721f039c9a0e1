/* The peer: the library's commands held by libcli 1.10 (see peer.h).
 * Written in C like libcli, and compiled into one relocatable object with
 * libcli.a; every symbol but the peer_* functions is made local afterwards. */
#include "peer/peer.h"

#include <arpa/inet.h>
#include <libcli.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#define PEER_EXPORT __attribute__((visibility("default")))

/* Modes of the nodes, clear of libcli's own MODE_EXEC and MODE_CONFIG. */
#define MODE_BASE 100
#define ARGS_MAX 16
#define PIECES_MAX 64

enum kind { K_KEYWORD, K_RANGE, K_MAC, K_IPV4, K_IPV6, K_VARIABLE, K_CHOICE };

struct piece {
    const char *text; /* without the brackets of an optional piece */
    size_t len;
    enum kind k;
    int optional;
    int help_lines; /* help lines the piece takes: one per alternative */
};

static int is_upper_word(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!((s[i] >= 'A' && s[i] <= 'Z') || s[i] == '_' || s[i] == '-'))
            return 0;
    return n > 0;
}

static int text_is(const struct piece *p, const char *s) {
    return p->len == strlen(s) && memcmp(p->text, s, p->len) == 0;
}

/* Classifies one blank-separated piece of a syntax.  Words of lower-case
 * letters (also mixed case) are keywords. */
static struct piece classify(const char *s, size_t n) {
    struct piece r = {s, n, K_KEYWORD, 0, 1};
    if (n >= 2 && s[0] == '[' && s[n - 1] == ']') {
        r.optional = 1;
        r.text = s + 1;
        r.len = n - 2;
    }
    if (memchr(r.text, '|', r.len) != NULL) {
        r.k = K_CHOICE;
        for (size_t i = 0; i < r.len; i++)
            r.help_lines += r.text[i] == '|';
    } else if (text_is(&r, "A:B:C:D:E:F")) {
        r.k = K_MAC;
    } else if (text_is(&r, "A.B.C.D")) {
        r.k = K_IPV4;
    } else if (text_is(&r, "A::B")) {
        r.k = K_IPV6;
    } else if (r.len >= 2 && r.text[0] == '<' && r.text[r.len - 1] == '>') {
        r.k = K_RANGE;
    } else if (is_upper_word(r.text, r.len)) {
        r.k = K_VARIABLE;
    }
    return r;
}

/* Splits s at sep into at most max (start, length) pairs; returns the count. */
static int split(const char *s, char sep, const char **starts, size_t *lens, int max) {
    int n = 0;
    while (*s != '\0' && n < max) {
        while (*s == sep)
            s++;
        const char *e = s;
        while (*e != '\0' && *e != sep)
            e++;
        if (e > s) {
            starts[n] = s;
            lens[n++] = (size_t)(e - s);
        }
        s = e;
    }
    return n;
}

static int pieces_of(const char *syntax, struct piece *out) {
    const char *st[PIECES_MAX];
    size_t ln[PIECES_MAX];
    int n = split(syntax, ' ', st, ln, PIECES_MAX);
    for (int i = 0; i < n; i++)
        out[i] = classify(st[i], ln[i]);
    return n;
}

/* Unsigned number, decimal or 0x hexadecimal, without overflow. */
static int parse_number(const char *s, size_t n, unsigned long long *v) {
    unsigned base = 10;
    if (n > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
        n -= 2;
    }
    if (n == 0)
        return 0;
    *v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = (unsigned)(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = (unsigned)(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = (unsigned)(c - 'A' + 10);
        else
            return 0;
        if (*v > (~0ULL - d) / base)
            return 0;
        *v = *v * base + d;
    }
    return 1;
}

/* "<lo-hi>": the bounds are read from the text at every check. */
static int valid_range(const struct piece *p, const char *word) {
    const char *inner = p->text + 1;
    size_t n = p->len - 2;
    const char *dash = memchr(inner, '-', n);
    unsigned long long lo, hi, v;
    if (dash == NULL || !parse_number(inner, (size_t)(dash - inner), &lo) ||
        !parse_number(dash + 1, n - (size_t)(dash + 1 - inner), &hi))
        return 0;
    return parse_number(word, strlen(word), &v) && v >= lo && v <= hi;
}

static int is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int valid_mac(const char *w) {
    for (int group = 0; group < 6; group++) {
        int digits = 0;
        while (is_hex(*w) && digits < 3) {
            w++;
            digits++;
        }
        if (digits == 0 || digits > 2)
            return 0;
        if (group < 5 && *w++ != ':')
            return 0;
    }
    return *w == '\0';
}

static int valid_ip(int family, const char *w) {
    unsigned char addr[16];
    return inet_pton(family, w, addr) == 1;
}

/* A word chooses an alternative when it begins one (case ignored). */
static int valid_choice(const struct piece *p, const char *word) {
    const char *t = p->text;
    size_t n = p->len;
    if (n >= 2 && t[0] == '(' && t[n - 1] == ')') {
        t++;
        n -= 2;
    }
    size_t wl = strlen(word);
    size_t i = 0;
    while (i <= n) {
        size_t j = i;
        while (j < n && t[j] != '|')
            j++;
        if (wl > 0 && wl <= j - i && strncasecmp(t + i, word, wl) == 0)
            return 1;
        i = j + 1;
    }
    return 0;
}

static int valid(const struct piece *p, const char *word) {
    switch (p->k) {
    case K_RANGE: return valid_range(p, word);
    case K_MAC: return valid_mac(word);
    case K_IPV4: return valid_ip(AF_INET, word);
    case K_IPV6: return valid_ip(AF_INET6, word);
    case K_CHOICE: return valid_choice(p, word);
    case K_VARIABLE:
    case K_KEYWORD: return 1;
    }
    return 0;
}

/* An argument's name is its piece's text, with "#<n>" added when the text
 * occurs again in the same command (libcli wants distinct names). */
static int validate_argument(struct cli_def *cli, const char *name, const char *value) {
    (void)cli;
    const char *hash = strchr(name, '#');
    struct piece p = classify(name, hash != NULL ? (size_t)(hash - name) : strlen(name));
    return valid(&p, value) ? CLI_OK : CLI_ERROR;
}

/* Registration only: the children of a command (or, under a mode's own
 * key, the top-level commands of that mode) by word, in an open-addressing
 * table.  The words are the commands' own names. */
struct slot {
    uintptr_t parent;
    const char *word;
    struct cli_command *cmd;
};

/* Trailing optional pieces of a command, checked by its callback on the
 * words that libcli leaves over. */
struct optional_set {
    int mode;
    char *command; /* full command name */
    int count;
    struct piece pieces[ARGS_MAX];
    struct optional_set *next;
};

static struct {
    struct cli_def *cli;
    peer_forward_fn forward;
    void *ctx;
    struct slot *slots;
    size_t slot_count, slot_used;
    struct optional_set *optional;
    uint32_t registered, duplicates, refused, arguments;
    size_t out_bytes;
    int capture;
    char *captured, *last;
    size_t captured_len;
    char out[8192];
} g;

/* Copies n bytes of s into a buffer of size bytes as a string. */
static const char *cut(char *buf, size_t size, const char *s, size_t n) {
    if (n >= size)
        n = size - 1;
    memcpy(buf, s, n);
    buf[n] = '\0';
    return buf;
}

static uint64_t hash_of(uintptr_t parent, const char *w, size_t n) {
    uint64_t h = 1469598103934665603ULL ^ (uint64_t)parent;
    for (size_t i = 0; i < n; i++)
        h = (h ^ (unsigned char)w[i]) * 1099511628211ULL;
    return h;
}

static struct slot *find_slot(uintptr_t parent, const char *w, size_t n) {
    size_t mask = g.slot_count - 1;
    for (size_t i = (size_t)hash_of(parent, w, n) & mask;; i = (i + 1) & mask) {
        struct slot *s = &g.slots[i];
        if (s->word == NULL ||
            (s->parent == parent && strncmp(s->word, w, n) == 0 && s->word[n] == '\0'))
            return s;
    }
}

static int grow(void) {
    size_t old_count = g.slot_count;
    struct slot *old = g.slots;
    g.slot_count = old_count ? old_count * 2 : 4096;
    g.slots = calloc(g.slot_count, sizeof *g.slots);
    if (g.slots == NULL)
        return -1;
    for (size_t i = 0; i < old_count; i++)
        if (old[i].word != NULL)
            *find_slot(old[i].parent, old[i].word, strlen(old[i].word)) = old[i];
    free(old);
    return 0;
}

static struct cli_command *find_or_add(struct cli_command *parent, int mode, const char *w,
                                       size_t n, const char *help) {
    uintptr_t key = parent != NULL ? (uintptr_t)parent : (uintptr_t)mode;
    if ((g.slot_used + 1) * 2 > g.slot_count && grow() != 0)
        return NULL;
    struct slot *s = find_slot(key, w, n);
    if (s->word != NULL)
        return s->cmd;
    char word[256];
    if (n >= sizeof word)
        return NULL;
    cut(word, sizeof word, w, n);
    struct cli_command *c =
        cli_register_command(g.cli, parent, word, NULL, PRIVILEGE_UNPRIVILEGED, mode, help);
    if (c != NULL) {
        s->parent = key;
        s->word = c->command;
        s->cmd = c;
        g.slot_used++;
    }
    return c;
}

static void peer_print(struct cli_def *cli, const char *line) {
    (void)cli;
    /* libcli prints line by line; a terminal would get CR LF after each. */
    size_t n = strlen(line);
    g.out_bytes += n + 2;
    if (g.capture) {
        char *t = realloc(g.captured, g.captured_len + n + 3);
        if (t == NULL)
            return;
        memcpy(t + g.captured_len, line, n);
        memcpy(t + g.captured_len + n, "\r\n", 3);
        g.captured = t;
        g.captured_len += n + 2;
    }
}

static const struct optional_set *optional_of(int mode, const char *command) {
    for (const struct optional_set *o = g.optional; o != NULL; o = o->next)
        if (o->mode == mode && strcmp(o->command, command) == 0)
            return o;
    return NULL;
}

static int peer_command(struct cli_def *cli, const char *command, char **argv, int argc) {
    char *args[ARGS_MAX];
    int n = 0;
    for (struct cli_optarg_pair *p = cli_get_all_found_optargs(cli); p != NULL && n < ARGS_MAX;
         p = p->next)
        args[n++] = p->value;
    if (argc > 0) {
        const struct optional_set *o = optional_of(cli->mode, command);
        if (o == NULL || argc > o->count) {
            cli_error(cli, "Too many arguments");
            return CLI_ERROR_ARG;
        }
        for (int i = 0; i < argc && n < ARGS_MAX; i++) {
            if (!valid(&o->pieces[i], argv[i])) {
                cli_error(cli, "Invalid argument %s", argv[i]);
                return CLI_ERROR_ARG;
            }
            args[n++] = argv[i];
        }
    }
    g.out[0] = '\0';
    uint32_t code = g.forward(command, n, args, g.out, sizeof g.out, g.ctx);
    if (g.out[0] != '\0')
        cli_print(cli, "%s", g.out);
    return code == 0 ? CLI_OK : CLI_ERROR;
}

PEER_EXPORT int peer_begin(peer_forward_fn forward, void *ctx) {
    g.cli = cli_init();
    if (g.cli == NULL)
        return -1;
    g.forward = forward;
    g.ctx = ctx;
    cli_print_callback(g.cli, peer_print);
    return 0;
}

PEER_EXPORT int peer_register(uint32_t node, const char *syntax, const char *help) {
    const int mode = MODE_BASE + (int)node;
    struct piece ps[PIECES_MAX];
    int np = pieces_of(syntax, ps);
    const char *hs[PIECES_MAX * 2];
    size_t hl[PIECES_MAX * 2];
    int nh = split(help, '\n', hs, hl, PIECES_MAX * 2);

    /* The keyword chain in order, then the arguments with their help. */
    struct cli_command *cmd = NULL;
    const struct piece *args[PIECES_MAX];
    int arg_help[PIECES_MAX]; /* index into hs, or -1 */
    int na = 0, h = 0;
    char text[256];
    for (int i = 0; i < np; i++) {
        int line = h < nh ? h : -1;
        h += ps[i].help_lines;
        if (ps[i].k == K_KEYWORD && !ps[i].optional) {
            const char *help_text = line >= 0 ? cut(text, sizeof text, hs[line], hl[line]) : "";
            cmd = find_or_add(cmd, mode, ps[i].text, ps[i].len, help_text);
            if (cmd == NULL) {
                g.refused++;
                return -1;
            }
        } else {
            args[na] = &ps[i];
            arg_help[na++] = line;
        }
    }
    if (cmd == NULL) {
        g.refused++;
        return -1;
    }
    if (cmd->callback != NULL) {
        g.duplicates++;
        return 1;
    }
    cmd->callback = peer_command;

    struct optional_set *opt = NULL;
    for (int i = 0; i < na; i++) {
        const struct piece *p = args[i];
        if (p->optional) {
            if (opt == NULL) {
                opt = calloc(1, sizeof *opt);
                if (opt == NULL)
                    return -1;
                opt->mode = mode;
                opt->command = strdup(cmd->full_command_name);
            }
            if (opt->count < ARGS_MAX)
                opt->pieces[opt->count++] = *p;
            continue;
        }
        int repeat = 1;
        for (int j = 0; j < i; j++)
            repeat += !args[j]->optional && args[j]->len == p->len &&
                      memcmp(args[j]->text, p->text, p->len) == 0;
        char name[288];
        cut(name, sizeof name - 8, p->text, p->len);
        if (repeat > 1) {
            size_t at = strlen(name);
            name[at++] = '#';
            name[at++] = (char)('0' + repeat % 10);
            name[at] = '\0';
        }
        const char *help_text =
            arg_help[i] >= 0 ? cut(text, sizeof text, hs[arg_help[i]], hl[arg_help[i]]) : "";
        if (cli_register_optarg(cmd, name, CLI_CMD_ARGUMENT, PRIVILEGE_UNPRIVILEGED, mode,
                                help_text, NULL, p->k == K_VARIABLE ? NULL : validate_argument,
                                NULL) == NULL) {
            g.refused++;
            return -1;
        }
        g.arguments++;
    }
    if (opt != NULL) {
        opt->next = g.optional;
        g.optional = opt;
    }
    g.registered++;
    return 0;
}

PEER_EXPORT void peer_end(void) {
    free(g.slots);
    g.slots = NULL;
    g.slot_count = g.slot_used = 0;
}

PEER_EXPORT void peer_enter_mode(uint32_t node, const char *name) {
    cli_set_configmode(g.cli, MODE_BASE + (int)node, name);
}

PEER_EXPORT int peer_run(const char *line) { return cli_run_command(g.cli, line); }

PEER_EXPORT size_t peer_line(const char *syntax, const char *line, char *out, size_t size) {
    struct piece ps[PIECES_MAX];
    int np = pieces_of(syntax, ps);
    const char *ws[PIECES_MAX];
    size_t wl[PIECES_MAX];
    int nw = split(line, ' ', ws, wl, PIECES_MAX);
    size_t at = 0;
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < nw; i++) {
            int keyword = i < np && ps[i].k == K_KEYWORD && !ps[i].optional;
            if (keyword != (pass == 0))
                continue;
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

PEER_EXPORT size_t peer_output(int capture, const char **text) {
    if (text != NULL) {
        free(g.last);
        g.last = g.captured != NULL ? g.captured : strdup("");
        *text = g.last;
    } else {
        free(g.captured);
    }
    g.captured = NULL;
    g.captured_len = 0;
    g.capture = capture != 0;
    return g.out_bytes;
}

PEER_EXPORT void peer_counts(uint32_t *registered, uint32_t *arguments, uint32_t *duplicates,
                             uint32_t *refused) {
    *registered = g.registered;
    *arguments = g.arguments;
    *duplicates = g.duplicates;
    *refused = g.refused;
}
