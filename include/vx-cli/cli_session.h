/*
 * Host settings of one session, for hosts that run sessions of their own
 * making (an SSH server, a script runner): a session that starts already
 * logged in, and the outcome of each of its lines.  (The terminal's size of
 * such a session: cli_shell_term_size_set() in cli_output.h.)
 *
 *   cli_shell_t *shell = cli_shell_new(in, out);
 *   cli_shell_line_result_hook_set(shell, on_line, ctx);
 *   cli_shell_run(shell, CLI_PRI_ADMIN, 1);
 *   cli_shell_delete(shell);
 *
 * None of these changes what cli_main() does: a session that uses none of
 * them behaves as before.
 */
#ifndef VX_CLI_SESSION_H
#define VX_CLI_SESSION_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

/* Runs the session of a shell made with cli_shell_new() as one that has
 * logged in with the given privilege (1 to 4), without the login dialogue:
 * the banner first when show_logo is non-zero (the host's logo, or the
 * built-in one), then the idle timer and the read loop until logout, idle
 * timeout or the end of the input; the timer is stopped as cli_main() stops
 * it.  The shell is not deleted (cli_shell_delete()).  Returns 0, or 3 with
 * the assertion message for a NULL shell or a privilege of 0. */
CLI_EXPORT uint32_t cli_shell_run(cli_shell_t *shell, uint8_t privilege,
                                  uint8_t show_logo) CLI_NOTHROW;

/* Told of every line that Enter runs or rejects in one session, after the
 * process-wide hook of cli_shell_result_hook_set() and with the same
 * arguments (the line as typed with its secret words masked, the outcome
 * code), and the context given here.  Runs on the session's thread.  Set it
 * before the session runs; NULL removes it.  A NULL shell gives the
 * assertion message. */
typedef void (*cli_shell_line_result_fn)(cli_shell_t *shell, const char *line, uint32_t code,
                                         void *ctx);
CLI_EXPORT void cli_shell_line_result_hook_set(cli_shell_t *shell, cli_shell_line_result_fn hook,
                                               void *ctx) CLI_NOTHROW;

/* The sessions of the process, for a host that keeps an audit trail or
 * lists who is on.  The library numbers every session that cli_main() or
 * cli_shell_run() runs (1, 2, ... in the order they start; a number is
 * never given twice) and keeps what a host needs to tell them apart (the
 * node and time of each line from the first call of one of the functions
 * below on: until then Enter does no more than before).
 * Nothing of this is shown or printed unless the host asks for it: with no
 * event hook and the commands not installed, sessions behave as before.
 *
 * Transports that the library does not know of name themselves with
 * cli_session_origin_set() (an SSH server: "ssh" and the client's
 * address), and those that log in on their own name the account with
 * cli_session_account_set(), both before cli_shell_run().  The login
 * dialogue names the account it admitted. */

#define CLI_SESSION_TRANSPORT_SIZE 16
#define CLI_SESSION_PEER_SIZE 64

/* Events of a session (cli_session_event_fn). */
enum {
    CLI_SESSION_OPENED = 1,       /* started: before its banner and login */
    CLI_SESSION_LOGGED_IN = 2,    /* admitted; name: the account ("" with the login off) */
    CLI_SESSION_LOGIN_FAILED = 3, /* an attempt of the login dialogue failed; name:
                                     the name as typed (at most 33 characters) */
    CLI_SESSION_CLOSED = 4        /* ended (end_reason says why); the last event */
};

/* Why a session ended (cli_session_info_t.end_reason). */
enum {
    CLI_SESSION_END_NONE = 0,         /* still running */
    CLI_SESSION_END_LOGOUT = 1,       /* logout, or exit from the top */
    CLI_SESSION_END_TIMEOUT = 2,      /* the idle timer */
    CLI_SESSION_END_INPUT = 3,        /* its input ended: the peer went away */
    CLI_SESSION_END_CLEARED = 4,      /* ended by cli_session_end() */
    CLI_SESSION_END_LOGIN_FAILED = 5  /* the login dialogue did not admit it */
};

typedef struct cli_session_info_s {
    uint32_t number;       /* the session's number, from 1 */
    uint8_t privilege;     /* 0 before the login */
    uint8_t logged_in;     /* 1 once admitted */
    uint8_t end_reason;    /* CLI_SESSION_END_* */
    uint8_t reserved;
    uint32_t node_id;      /* node of the current level */
    uint32_t line_node_id; /* node in which the last line was typed */
    int64_t opened_at;     /* seconds since the epoch */
    int64_t login_at;      /* seconds since the epoch; 0 before the login */
    int64_t active_at;     /* the last Enter (or the login), seconds since the epoch */
    char account[33];      /* "" when unknown or with the login off */
    char transport[CLI_SESSION_TRANSPORT_SIZE]; /* "console", "telnet", "ssh" or as told */
    char peer[CLI_SESSION_PEER_SIZE];           /* the peer's address; "" for none */
} cli_session_info_t;

/* Told of every event of every numbered session, on the session's thread
 * (cli_session_end() of another session: on the caller's).  name is
 * NULL except where the events above say.  Set it before sessions start;
 * NULL removes it (the default). */
typedef void (*cli_session_event_fn)(cli_shell_t *shell, uint32_t event, const char *name,
                                     void *ctx);
CLI_EXPORT void cli_session_event_hook_set(cli_session_event_fn hook, void *ctx) CLI_NOTHROW;

/* The transport and the peer's address of a session (each cut to fit; the
 * peer NULL for none).  Returns 0, or 3 for a NULL shell or transport. */
CLI_EXPORT uint32_t cli_session_origin_set(cli_shell_t *shell, const char *transport,
                                           const char *peer) CLI_NOTHROW;
/* The account a session runs as (at most 32 characters).  Returns 0, or 3
 * for a NULL or too long argument. */
CLI_EXPORT uint32_t cli_session_account_set(cli_shell_t *shell, const char *name) CLI_NOTHROW;
/* Fills info with what is known of the session.  Returns 0, or 3 for a
 * NULL argument or a shell that is not (or no longer) numbered. */
CLI_EXPORT uint32_t cli_session_info_get(cli_shell_t *shell, cli_session_info_t *info) CLI_NOTHROW;
/* Copies at most max running sessions, by number, into array and their
 * count into *count (also those beyond max).  Returns 0, or 3 for a NULL
 * count (array may be NULL with max 0). */
CLI_EXPORT uint32_t cli_session_list(cli_session_info_t *array, uint32_t max,
                                     uint32_t *count) CLI_NOTHROW;
/* Ends session number: prints why (a line, at most 200 characters; NULL:
 * "Session ended by the administrator") on its terminal and ends it as its
 * idle timeout would: the session ends once its read returns.  A
 * transport whose read waits for the peer ends that read itself after this
 * returns (otherwise the session ends at the peer's next key); it then
 * hears CLI_SESSION_CLOSED with the reason CLI_SESSION_END_CLEARED.
 * Returns 0; 10 when no session has that number; 6 when it has already
 * ended. */
CLI_EXPORT uint32_t cli_session_end(uint32_t number, const char *why) CLI_NOTHROW;

/* Registers the session commands: "show users" in node 1 at every
 * privilege (the running sessions: number, account, privilege, transport,
 * peer, node, time logged in, idle time), and at the highest privilege
 * "clear session <1-0xffffffff>" and "show accounts" (names and
 * privileges), also in node 1.  "clear session" ends a session with
 * cli_session_end() and then calls the host's clear hook, if any, with the
 * session ended.  Returns 0, or the registry's code. */
CLI_EXPORT uint32_t cli_session_cmds_install(void) CLI_NOTHROW;
/* Called by "clear session N" once session N has been ended, on the
 * thread of the session that typed it: a transport whose read waits for
 * the peer ends it here.  NULL removes it (the default). */
typedef void (*cli_session_cleared_fn)(uint32_t number, void *ctx);
CLI_EXPORT void cli_session_cleared_hook_set(cli_session_cleared_fn hook, void *ctx) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_SESSION_H */
