/*
 * Heap strings and character classes.
 *
 * Heap strings are NUL-terminated and come from malloc(); any of them may
 * be released with cli_strfree().  The character-class tests use the C
 * locale, return 1 or 0, give 0 for NULL and 1 for the empty string.
 */
#ifndef VX_CLI_STR_H
#define VX_CLI_STR_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

/* Returns a new copy of s; NULL for NULL or when memory runs out. */
CLI_EXPORT char *cli_strdup(const char *s) CLI_NOTHROW;
/* Returns a new buffer of n + 1 bytes holding the first n bytes of s,
 * zero-filled after a shorter s, always terminated; NULL for NULL s or
 * when memory runs out. */
CLI_EXPORT char *cli_strndup(const char *s, uint32_t n) CLI_NOTHROW;
/* Appends at most n bytes of s to the heap string *dst (which may be NULL),
 * reallocating it to the exact new length.  A NULL s changes nothing; when
 * the reallocation fails *dst is left as it was. */
CLI_EXPORT void cli_strncat(char **dst, const char *s, uint32_t n) CLI_NOTHROW;
/* Appends all of s, as cli_strncat(). */
CLI_EXPORT void cli_strcat(char **dst, const char *s) CLI_NOTHROW;
/* The C library's realloc(). */
CLI_EXPORT void *cli_strrealloc(void *p, uint32_t size) CLI_NOTHROW;
/* Frees p; NULL is ignored. */
CLI_EXPORT void cli_strfree(void *p) CLI_NOTHROW;
/* Removes blanks and tabs at both ends of s in place and returns s
 * (NULL for NULL).  Other white space stays. */
CLI_EXPORT char *cli_strtrim(char *s) CLI_NOTHROW;

/* 1 when every character is A to Z, "_" or "-". */
CLI_EXPORT uint8_t cli_isupper(const char *s) CLI_NOTHROW;
/* 1 when every character is a to z, 0 to 9, "_" or "-". */
CLI_EXPORT uint8_t cli_iskeyword(const char *s) CLI_NOTHROW;
/* 1 when every character is a decimal digit, or when s is longer than two
 * characters, begins with "0x"/"0X" and the rest are hexadecimal digits. */
CLI_EXPORT uint8_t cli_is_digital(const char *s) CLI_NOTHROW;

/* The leading number of s: hexadecimal after "0x"/"0X" when s is longer
 * than two characters, decimal otherwise; 0 for text that does not convert
 * and for NULL. */
CLI_EXPORT uint64_t cli_str2num(const char *s) CLI_NOTHROW;
/* The number of bytes of s equal to c (0 for NULL). */
CLI_EXPORT uint32_t cli_get_char_count(const char *s, char c) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_STR_H */
