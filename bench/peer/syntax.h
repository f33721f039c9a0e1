/*
 * Inside the peer object: the pieces of a command's syntax as libcli's
 * users see them, and the checks of a typed word against a piece, as the
 * library makes them (ranges, MAC and IP addresses, word choices).
 */
#ifndef VX_BENCH_PEER_SYNTAX_H
#define VX_BENCH_PEER_SYNTAX_H

#include <stddef.h>

#define PM_PIECES_MAX 64

enum pm_kind { PM_KEYWORD, PM_RANGE, PM_MAC, PM_IPV4, PM_IPV6, PM_VARIABLE, PM_CHOICE };

struct pm_piece {
    const char *text; /* without the brackets of an optional piece */
    size_t len;
    enum pm_kind k;
    int optional;
    int help_lines; /* help lines the piece takes: one per alternative */
};

/* A piece that is a word to type as written: a keyword that is not optional. */
int pm_is_command_word(const struct pm_piece *p);

/* Classifies one blank-separated piece of a syntax.  Words of lower-case
 * letters (also mixed case) are keywords. */
struct pm_piece pm_classify(const char *s, size_t n);

/* Splits s at sep into at most max (start, length) pairs; returns the count. */
int pm_split(const char *s, char sep, const char **starts, size_t *lens, int max);

/* The pieces of a syntax (at most PM_PIECES_MAX); returns the count. */
int pm_pieces(const char *syntax, struct pm_piece *out);

/* Whether the typed word is a value of the piece. */
int pm_valid(const struct pm_piece *p, const char *word);

/* Copies n bytes of s into a buffer of size bytes as a string. */
const char *pm_cut(char *buf, size_t size, const char *s, size_t n);

#endif /* VX_BENCH_PEER_SYNTAX_H */
