/*
 * cli_rl_t: the line editor of a session.
 *
 * Reads one line at a time from its terminal, byte by byte, through a
 * table of 256 key actions, and keeps the screen up to date with minimal
 * VT100 redraws.  The editor owns its terminal and its history.  A second
 * key table serves prompted input (cli_rl_get_input()), which may run
 * inside a key action and leaves the interrupted line as it was.
 *
 * done and closed are written by the session timeout from the host timer's
 * thread; the library reads and writes them atomically.
 */
#ifndef VX_CLI_RL_H
#define VX_CLI_RL_H

#include "cli_defs.h"
#include "cli_history.h"

CLI_BEGIN_DECLS

#define CLI_RL_MAX_SIZE 512

/* A key action: called with the editor and the key code (0 to 255); a
 * non-zero result rings the bell. */
typedef uint32_t (*cli_rl_key_fn)(cli_rl_t *rl, int32_t key);

struct cli_rl_s {
    /* read and written by the shell's key handlers */
    char *line;              /* the line shown: buffer, or a history line */
    uint32_t max_size;       /* largest buffer_size: 512 */
    const char *prompt;      /* not owned */
    /* owned by the library */
    char *buffer;            /* the editor's own copy of the line */
    uint32_t buffer_size;    /* characters buffer can hold */
    char *shown_line;        /* the line as last written, NULL: redraw all */
    uint32_t shown_cursor;   /* the cursor position at that time */
    uint32_t cursor;         /* cursor position in line, 0 to end */
    uint32_t end;            /* length of line */
    uint8_t done;            /* set by a key action to end the read */
    uint8_t echo;            /* 0: every character shows as mask */
    char mask;               /* "*" */
    uint8_t closed;          /* final: the editor reads and prints no more */
    cli_shell_t *shell;      /* the shell whose read is running; not owned */
    char *kill_buffer;       /* text last removed with Ctrl-K */
    cli_rl_key_fn keymap[256];       /* normal key table */
    cli_rl_key_fn input_keymap[256]; /* prompted input key table */
    cli_tty_t *tty;                  /* owned */
    cli_history_t *history;          /* owned */
    cli_history_iter_t history_iter; /* position of Up and Down */
};

/* Returns a new editor on the two streams, or NULL (a NULL stream, with the
 * assertion message, or no memory).  The editor never closes the streams;
 * free it with cli_rl_delete(). */
CLI_EXPORT cli_rl_t *cli_rl_new(FILE *istream, FILE *ostream) CLI_NOTHROW;
/* Releases the history, the terminal and every buffer; NULL is ignored. */
CLI_EXPORT void cli_rl_delete(cli_rl_t *rl) CLI_NOTHROW;
/* Binds a key of the normal table; 5 when key is outside 0 to 255. */
CLI_EXPORT uint32_t cli_rl_bind_key(cli_rl_t *rl, int32_t key, cli_rl_key_fn action) CLI_NOTHROW;

/* Reads one line after writing the prompt (used by pointer).  Returns a new
 * heap string (free it with cli_strfree()), the empty string for a
 * cancelled line, NULL when the editor is closed, when it closed during the
 * read (end of input, session timeout) or when memory ran out. */
CLI_EXPORT char *cli_rl_readline(cli_rl_t *rl, cli_shell_t *shell, const char *prompt) CLI_NOTHROW;
/* Prompted input: copies at most max characters of the answer into dst,
 * without a terminating byte, and returns their number; 0 for an empty
 * answer, a NULL dst, or when the editor closed during the read or memory
 * ran out; 0xFFFFFFFF when it was closed before.  May run inside a key
 * action of cli_rl_readline(), whose line it leaves as it was.  Every
 * buffer that held the answer is wiped before it is freed. */
CLI_EXPORT uint32_t cli_rl_get_input(cli_rl_t *rl, const char *prompt, char *dst,
                                     int32_t max) CLI_NOTHROW;
CLI_EXPORT void cli_rl_echo_enable(cli_rl_t *rl, uint8_t on) CLI_NOTHROW;
/* The read loop shared by both reads; input_mode selects input_keymap. */
CLI_EXPORT void cli_rl_readline_from_tty(cli_rl_t *rl, uint8_t input_mode) CLI_NOTHROW;

/* Writes through the terminal (line ends translated, not flushed) unless the
 * editor is closed, in which case it writes nothing and returns 0. */
CLI_PRINTF(2, 0)
CLI_EXPORT int32_t cli_rl_printf(cli_rl_t *rl, const char *fmt, va_list ap) CLI_NOTHROW;
/* Writes a new line (CR LF, flushed) unless closed. */
CLI_EXPORT void cli_rl_crlf(cli_rl_t *rl) CLI_NOTHROW;
/* Forgets what was shown and writes the prompt and the line again. */
CLI_EXPORT void cli_rl_reset_line_state(cli_rl_t *rl) CLI_NOTHROW;
/* Redraw steps. */
CLI_EXPORT void cli_rl_display(cli_rl_t *rl) CLI_NOTHROW;
CLI_EXPORT void cli_rl_display_finish(cli_rl_t *rl) CLI_NOTHROW;
CLI_EXPORT void cli_rl_move_cursor(cli_rl_t *rl) CLI_NOTHROW;
CLI_EXPORT void cli_rl_echo_printf(cli_rl_t *rl, const char *text) CLI_NOTHROW;

/* Editing primitives. */
CLI_EXPORT uint32_t cli_rl_insert_text(cli_rl_t *rl, const char *text) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_delete_text(cli_rl_t *rl, uint32_t start, uint32_t stop) CLI_NOTHROW;
CLI_EXPORT void cli_rl_change_buffer(cli_rl_t *rl) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_expand_buffer_size(cli_rl_t *rl, uint32_t size) CLI_NOTHROW;

/* Key actions (cli_rl_key_fn); 0, or 5 to ring the bell. */
CLI_EXPORT uint32_t cli_rl_key_insert(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_newline(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_cancel(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_backspace(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_delete(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_home(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_end(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_left(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_right(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_escape(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_escape_input(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_history_prev(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_history_next(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_clear(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_delete_to_start(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_kill_to_end(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_yank(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_rl_key_bell(cli_rl_t *rl, int32_t key) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_RL_H */
