/*
 * cli_tty_t: a session's terminal, a pair of C streams.
 *
 * The terminal neither opens nor closes its streams; the transport that
 * opened them closes them.  Every line feed of a format reaches the
 * terminal as CR LF (text inserted by conversions is written unchanged).
 * cli_tty_printf() and every cursor function flush at once;
 * cli_tty_vprintf() alone does not.
 */
#ifndef VX_CLI_TTY_H
#define VX_CLI_TTY_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

struct cli_tty_s {
    FILE *istream; /* where keys are read */
    FILE *ostream; /* where all output is written */
};

/* Arrow keys decoded by cli_tty_escape_decode(). */
enum {
    CLI_TTY_KEY_NONE = 0,
    CLI_TTY_KEY_UP = 1,
    CLI_TTY_KEY_DOWN = 2,
    CLI_TTY_KEY_LEFT = 3,
    CLI_TTY_KEY_RIGHT = 4
};

/* Returns a new terminal on the two streams, or NULL (a NULL stream, with
 * the assertion message, or no memory).  Free it with cli_tty_delete(),
 * which leaves the streams open. */
CLI_EXPORT cli_tty_t *cli_tty_new(FILE *istream, FILE *ostream) CLI_NOTHROW;
CLI_EXPORT void cli_tty_delete(cli_tty_t *tty) CLI_NOTHROW;

/* Formats to the output stream after line-end translation of the format;
 * does not flush.  Returns the count of bytes written, negative on a write
 * error, 0 when a format with both line feeds and conversions cannot be
 * copied for lack of memory.  After a failed write (other than one
 * interrupted by a signal) the output stays failed: nothing more is written
 * and the result is negative. */
CLI_PRINTF(2, 0)
CLI_EXPORT int32_t cli_tty_vprintf(cli_tty_t *tty, const char *fmt, va_list ap) CLI_NOTHROW;
/* cli_tty_vprintf(), then a flush. */
CLI_PRINTF(2, 3)
CLI_EXPORT int32_t cli_tty_printf(cli_tty_t *tty, const char *fmt, ...) CLI_NOTHROW;
/* The next input byte (0 to 255), or -1 at end of input, on error, or once
 * the output has failed (no one sees what the keys would do). */
CLI_EXPORT int32_t cli_tty_getchar(cli_tty_t *tty) CLI_NOTHROW;

CLI_EXPORT void cli_tty_cursor_forward(cli_tty_t *tty, int32_t n) CLI_NOTHROW; /* ESC [ n C */
CLI_EXPORT void cli_tty_cursor_back(cli_tty_t *tty, int32_t n) CLI_NOTHROW;    /* ESC [ n D */
CLI_EXPORT void cli_tty_cursor_up(cli_tty_t *tty, int32_t n) CLI_NOTHROW;      /* ESC [ n A */
CLI_EXPORT void cli_tty_cursor_down(cli_tty_t *tty, int32_t n) CLI_NOTHROW;    /* ESC [ n B */
CLI_EXPORT void cli_tty_cursor_home(cli_tty_t *tty) CLI_NOTHROW;               /* ESC [ H */
CLI_EXPORT void cli_tty_erase(cli_tty_t *tty, int32_t n) CLI_NOTHROW;          /* ESC [ n P */
CLI_EXPORT void cli_tty_clear_screen(cli_tty_t *tty) CLI_NOTHROW;              /* ESC [ 2 J */
CLI_EXPORT void cli_tty_ding(cli_tty_t *tty) CLI_NOTHROW;                      /* BEL, flushed */
CLI_EXPORT void cli_tty_oflush(cli_tty_t *tty) CLI_NOTHROW;

CLI_EXPORT void cli_tty_set_istream(cli_tty_t *tty, FILE *istream) CLI_NOTHROW;
CLI_EXPORT FILE *cli_tty_get_istream(const cli_tty_t *tty) CLI_NOTHROW;
CLI_EXPORT FILE *cli_tty_get_ostream(const cli_tty_t *tty) CLI_NOTHROW;

/* Reads the rest of an escape sequence after its ESC and returns
 * CLI_TTY_KEY_*: "[A" up, "[B" down, "[C" right, "[D" left, 0 otherwise
 * (after consuming one or two bytes). */
CLI_EXPORT uint32_t cli_tty_escape_decode(cli_tty_t *tty) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_TTY_H */
