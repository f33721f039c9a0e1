/*
 * cli_shell_t: one interactive session.
 *
 * cli_main() creates a shell on a pair of streams, prints the banner, runs
 * the login and the read loop, and deletes the shell.  The shell owns its
 * line editor, which owns the terminal and the history; the streams stay
 * with the transport.  Every handler receives the shell first, prints with
 * cli_print() and asks for input with cli_get_input().
 *
 * The host's timer calls cli_session_timeout() from its own thread; state,
 * timed_out and timer are then accessed atomically by the library.
 */
#ifndef VX_CLI_SHELL_H
#define VX_CLI_SHELL_H

#include "cli_defs.h"
#include "cli_node.h"

CLI_BEGIN_DECLS

#define CLI_NODE_STACK_MAX 20
#define CLI_CONTEXT_MAX 8

/* Session states. */
enum {
    CLI_STATE_INIT = 0,       /* created; not logged in */
    CLI_STATE_RUNNING = 1,    /* logged in; cli_loop() reads lines */
    CLI_STATE_LOGIN_FAIL = 2, /* the login failed */
    CLI_STATE_EXIT = 3        /* logout or idle timeout */
};

struct cli_shell_s {
    uint8_t state;    /* CLI_STATE_* */
    uint8_t user_pri; /* session privilege, 1 to 4; 0 before login */
    char *prompt;     /* owned: the current prompt */
    cli_rl_t *rl;     /* owned: the line editor */
    char *hostname;   /* owned: copied from the control block */
    uint32_t depth;   /* current level of the node stack, 0 to 19 */
    uint32_t node_id[CLI_NODE_STACK_MAX];  /* node of each level */
    char *node_prompt[CLI_NODE_STACK_MAX]; /* owned: prompt text of each level */
    uint32_t context[CLI_CONTEXT_MAX];     /* free for the host; 0xFFFFFFFF unset */
    uint64_t timer;    /* handle from the host's timer_start, 0 when none */
    uint8_t timed_out; /* 1 once the idle timer has fired */
};

/* Process-wide settings (stored in the control block; cli_shell_ctrl_init()
 * resets them, so set them after initialisation). */
/* Host name of shells created later: at most len characters of text. */
CLI_EXPORT void cli_hostname_set(const char *text, uint32_t len) CLI_NOTHROW;
/* Banner of sessions started later: at most len characters of text. */
CLI_EXPORT void cli_logo_set(const char *text, uint32_t len) CLI_NOTHROW;
/* The idle timer callbacks (either may be NULL).  Returns 0. */
CLI_EXPORT uint32_t cli_session_timer_set(cli_timer_start_fn start, cli_timer_stop_fn stop) CLI_NOTHROW;
/* Stores the idle time; with a shell, restarts its timer.  Returns 0. */
CLI_EXPORT uint32_t cli_session_idle_time_set(cli_shell_t *shell, uint32_t idle_time) CLI_NOTHROW;
/* Makes cli_main() (single-session flag 0) offer a new login after every
 * session instead of returning. */
CLI_EXPORT void cli_console_exit_disable(void) CLI_NOTHROW;

/* Runs sessions on the two streams: banner, login, read loop. */
CLI_EXPORT void cli_main(int32_t single_session, FILE *istream, FILE *ostream) CLI_NOTHROW;
/* Returns a new shell on the two streams, or NULL.  Free it with
 * cli_shell_delete(). */
CLI_EXPORT cli_shell_t *cli_shell_new(FILE *istream, FILE *ostream) CLI_NOTHROW;
CLI_EXPORT void cli_shell_init(cli_shell_t *shell, FILE *istream, FILE *ostream) CLI_NOTHROW;
/* Releases the editor, the strings and the shell; does not stop the timer. */
CLI_EXPORT void cli_shell_delete(cli_shell_t *shell) CLI_NOTHROW;
/* Reads and runs lines while the session runs. */
CLI_EXPORT void cli_loop(cli_shell_t *shell) CLI_NOTHROW;
/* Rebuilds the prompt from the host name and a level's text. */
CLI_EXPORT void cli_set_prompt(cli_shell_t *shell, const char *node_prompt) CLI_NOTHROW;

/* Formats like printf() to the session's terminal (nothing once the editor
 * is closed).  Returns the count written.  The shell must be valid. */
CLI_PRINTF(2, 3)
CLI_EXPORT int32_t cli_print(cli_shell_t *shell, const char *fmt, ...) CLI_NOTHROW;
/* Reads one line of prompted input and copies at most max characters into
 * buf without a terminating byte (pass a zeroed buffer of max + 1 bytes).
 * Returns the count, 0 for an empty line, 0xFFFFFFFF once closed. */
CLI_EXPORT uint32_t cli_get_input(cli_shell_t *shell, const char *prompt, char *buf,
                                  uint32_t max) CLI_NOTHROW;
/* Echo on (1) or masked (0). */
CLI_EXPORT void cli_echo_enable(cli_shell_t *shell, uint8_t on) CLI_NOTHROW;

CLI_EXPORT void cli_shell_set_user_pri(cli_shell_t *shell, uint8_t privilege) CLI_NOTHROW;
CLI_EXPORT uint8_t cli_get_user_pri(cli_shell_t *shell) CLI_NOTHROW;
/* Context slots 0 to 7: set returns 0 (3 for a bad index); get returns the
 * value (0xFFFFFFFF for a bad index or an unset slot). */
CLI_EXPORT uint32_t cli_context_set(cli_shell_t *shell, uint32_t index, uint32_t value) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_context_get(cli_shell_t *shell, uint32_t index) CLI_NOTHROW;

/* Stops and starts the idle timer again (nothing after a timeout). */
CLI_EXPORT void cli_session_timeout_restart(cli_shell_t *shell) CLI_NOTHROW;
/* The timeout: prints "Session timeout, please login again" and ends the
 * session.  Called by the host's timer. */
CLI_EXPORT void cli_session_timeout(cli_shell_t *shell) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_SHELL_H */
