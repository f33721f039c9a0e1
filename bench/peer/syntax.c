/* The pieces of a syntax and the checks of typed words (see syntax.h). */
#include "peer/syntax.h"

#include <arpa/inet.h>
#include <string.h>
#include <strings.h>

static int is_upper_word(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (!((s[i] >= 'A' && s[i] <= 'Z') || s[i] == '_' || s[i] == '-'))
            return 0;
    return n > 0;
}

static int text_is(const struct pm_piece *p, const char *s) {
    return p->len == strlen(s) && memcmp(p->text, s, p->len) == 0;
}

int pm_is_command_word(const struct pm_piece *p) { return p->k == PM_KEYWORD && !p->optional; }

/* The result points into s, which is neither copied nor terminated, so s must outlive the piece.
   The tests run from special to general: a bar anywhere makes a choice, the fixed address forms
   come next, and what matches nothing stays a keyword. */
struct pm_piece pm_classify(const char *s, size_t n) {
    struct pm_piece r = {s, n, PM_KEYWORD, 0, 1};
    if (n >= 2 && s[0] == '[' && s[n - 1] == ']') {
        r.optional = 1;
        r.text = s + 1;
        r.len = n - 2;
    }
    if (memchr(r.text, '|', r.len) != NULL) {
        r.k = PM_CHOICE;
        /* One line is already counted, so each bar adds one: "a|b|c" has two bars and takes three
           lines. */
        for (size_t i = 0; i < r.len; i++)
            r.help_lines += r.text[i] == '|';
    } else if (text_is(&r, "A:B:C:D:E:F")) {
        r.k = PM_MAC;
    } else if (text_is(&r, "A.B.C.D")) {
        r.k = PM_IPV4;
    } else if (text_is(&r, "A::B")) {
        /* The length test also guards valid_range(), which subtracts 2 from the length for the
           angle brackets. */
        r.k = PM_IPV6;
    } else if (r.len >= 2 && r.text[0] == '<' && r.text[r.len - 1] == '>') {
        r.k = PM_RANGE;
    } else if (is_upper_word(r.text, r.len)) {
        r.k = PM_VARIABLE;
    }
    return r;
}

/* Runs of separators count as one and empty pieces are never stored. Once max pieces are found,
   the rest of s is dropped without notice. */
int pm_split(const char *s, char sep, const char **starts, size_t *lens, int max) {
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

/* out needs room for PM_PIECES_MAX entries, and syntax must outlive them because their texts point
   into it. */
int pm_pieces(const char *syntax, struct pm_piece *out) {
    const char *st[PM_PIECES_MAX];
    size_t ln[PM_PIECES_MAX];
    int n = pm_split(syntax, ' ', st, ln, PM_PIECES_MAX);
    for (int i = 0; i < n; i++)
        out[i] = pm_classify(st[i], ln[i]);
    return n;
}

/* Unsigned number, decimal or 0x hexadecimal, without overflow. */
static int parse_number(const char *s, size_t n, unsigned long long *v) {
    unsigned base = 10;
    /* A bare "0x" fails the length test, stays decimal and is refused at the x. */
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
        /* Tested before multiplying, since the product could wrap. With ...161 read so far, a
           final 5 gives 18446744073709551615 and passes; a final 6 lowers the limit to ...160 and
           is refused. */
        if (*v > (~0ULL - d) / base)
            return 0;
        *v = *v * base + d;
    }
    return 1;
}

/* "<lo-hi>": the bounds are read from the text at every check. */
static int valid_range(const struct pm_piece *p, const char *word) {
    /* For "<0-15>" inner starts at the 0 and n is 4; the first dash splits it into "0" and "15".
       Both bounds are included, and a word such as 0xf is compared by value. */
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
        /* Stopping at a third digit is enough to refuse the group; one or two digits are accepted. */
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
    /* 16 bytes hold an IPv6 address, the larger of the two families; only the verdict is used. */
    unsigned char addr[16];
    return inet_pton(family, w, addr) == 1;
}

/* A word chooses an alternative when it begins one (case ignored). */
static int valid_choice(const struct pm_piece *p, const char *word) {
    const char *t = p->text;
    size_t n = p->len;
    if (n >= 2 && t[0] == '(' && t[n - 1] == ')') {
        t++;
        n -= 2;
    }
    size_t wl = strlen(word);
    size_t i = 0;
    /* In "on|off" (n is 6) the alternatives start at 0 and 3, then i becomes 7 and the loop ends.
       The first match wins, so "o" is accepted though it begins both. */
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

int pm_valid(const struct pm_piece *p, const char *word) {
    switch (p->k) {
    case PM_RANGE: return valid_range(p, word);
    case PM_MAC: return valid_mac(word);
    case PM_IPV4: return valid_ip(AF_INET, word);
    case PM_IPV6: return valid_ip(AF_INET6, word);
    case PM_CHOICE: return valid_choice(p, word);
    /* Neither kind is compared with the piece's text here, so every word passes. */
    case PM_VARIABLE:
    case PM_KEYWORD: return 1;
    }
    return 0;
}

/* s need not be terminated, and text that does not fit is cut short. size must be at least 1,
   because size - 1 would wrap at 0. */
const char *pm_cut(char *buf, size_t size, const char *s, size_t n) {
    if (n >= size)
        n = size - 1;
    memcpy(buf, s, n);
    buf[n] = '\0';
    return buf;
}
