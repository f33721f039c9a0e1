/*
 * vx-cli SSH server: sessions of the library over SSH (libvx-cli-ssh.so).
 *
 * A component of its own, built on libssh, beside libvx-cli.so: a host
 * that links it serves the library's ordinary sessions (the same nodes,
 * prompts, editor, help, completion, privileges and idle timers as on the
 * console and telnet) to SSH clients, authenticated against the library's
 * own account table.
 *
 *   cli_ssh_settings_t s;
 *   cli_ssh_settings_init(&s);
 *   s.port = 2222;
 *   s.host_key_file = "/var/lib/olt/ssh_host_ed25519_key";
 *   s.authorized_keys_dir = "/etc/olt/authorized_keys";
 *   char error[256];
 *   cli_ssh_server_t *server = cli_ssh_server_start(&s, error, sizeof(error));
 *   ...
 *   cli_ssh_server_stop(server);
 *
 * What a client gets:
 *  - "password" and "keyboard-interactive" logins checked against the
 *    account table (cli_user_authenticate()), "publickey" against the
 *    OpenSSH authorized_keys file named after the account in
 *    authorized_keys_dir.  The session then starts at the account's
 *    privilege without the library's login dialogue.
 *  - "shell" (with or without "pty-req"): an interactive session with the
 *    banner first.  CR, LF and CR LF all end a line.  "env" and
 *    "window-change" are accepted; the terminal's size is kept for the
 *    session (cli_shell_term_size_get()).
 *  - "exec": the command text typed into a session from the root prompt,
 *    line by line (lines separated by LF), as a script: its output (the
 *    prompts, the lines and their answers) on the channel, the first failing
 *    line named on the channel's standard error, and exit status 0, or 1
 *    when a line was rejected, its command returned a non-zero code, it
 *    could not be typed (over 512 characters, a control character) or the
 *    session had ended before it.
 *  - One session channel at a time per connection: the next one may open
 *    once the last has closed (as paramiko's exec_command does).
 *  - Everything else (subsystems, port forwarding, agent and X11
 *    forwarding, a second channel while one is open) is refused.
 *
 * Connections that have not logged in yet are bounded apart from the
 * sessions: in all (max_prelogin) and per peer address
 * (max_prelogin_per_address); one beyond is told so and closed.  A host
 * that serves other ways in (telnet) can admit the connections of every
 * transport by one rule instead: it gives an admission (see
 * cli_ssh_admission_t), which then decides for the server and gives the
 * delay after each failed login.
 *
 * The library must be initialised (cli_init() or cli_product_init())
 * before the server starts.  Sessions run on threads of the server, one
 * per connection.
 */
#ifndef VX_CLI_SSH_H
#define VX_CLI_SSH_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

typedef struct cli_ssh_server_s cli_ssh_server_t;

/* Receives one line of the server's notices (no line end): the host key's
 * fingerprint, refused connections, logins that failed.  It never carries
 * a password.  Called from the server's threads. */
typedef void (*cli_ssh_log_fn)(void *ctx, const char *message);

/* Ends a connection that has not logged in (its socket is shut down; its
 * thread then ends it).  Given to an admission with each connection. */
typedef void (*cli_ssh_cut_fn)(void *cut_ctx);

/* A host's admission of connections, in place of the server's own bounds
 * on connections that have not logged in.  Every function is called from
 * the server's threads and must not block for long.  The record must
 * outlive the server. */
typedef struct cli_ssh_admission_s {
    void *ctx;
    /* A connection from `address` (numeric IPv4 or IPv6, without the port)
     * has been accepted, and the session bound has room.  Returns non-zero
     * to serve it, with *ticket set to whatever the host wants back in the
     * other calls; 0 to refuse it (the client is told so, the connection
     * closed).  cut(cut_ctx) ends the connection, from any thread, until
     * logged_in() or leave() for the ticket has returned; never after.
     * `message` may be set to a line for the server's notices (static or
     * the host's, read before the next call), or left NULL. */
    int (*enter)(void *ctx, const char *address, cli_ssh_cut_fn cut, void *cut_ctx,
                 void **ticket, const char **message);
    /* The connection has logged in.  Returns 0 when the host had cut it
     * just before (the login is then refused). */
    int (*logged_in)(void *ctx, void *ticket);
    /* A login of the connection failed: returns the milliseconds to wait
     * before the answer (the server waits at least auth_delay_ms). */
    uint32_t (*login_failed)(void *ctx, void *ticket, const char *address);
    /* The connection has ended; called once per admitted connection,
     * before its socket is closed (also when it had logged in). */
    void (*leave)(void *ctx, void *ticket);
} cli_ssh_admission_t;

/* Leave the process's dumpability alone (see cli_ssh_server_start()). */
#define CLI_SSH_KEEP_DUMPABLE 0x1u

typedef struct cli_ssh_settings_s {
    uint16_t port;                   /* TCP port; 0 picks a free one (default 22) */
    const char *bind_address;        /* numeric IPv4 or IPv6 address; "::" (the default,
                                        also for NULL) listens on both */
    const char *host_key_file;       /* Ed25519 private key in OpenSSH form: made when
                                        missing (mode 0600); required */
    const char *authorized_keys_dir; /* one authorized_keys file per account, named after
                                        it; NULL: no public key logins */
    uint32_t max_sessions;           /* connections served at once (default 4); one more
                                        is told so and closed */
    uint32_t idle_time_ms;           /* a session that has no idle timer from the host
                                        (cli_session_timer_set()) ends after this long
                                        without Enter; 0: never (the default) */
    uint32_t login_grace_ms;         /* from connect to a running session, and from the
                                        end of a session to the next one on the same
                                        connection (default 120000); 0: no limit */
    uint32_t auth_attempts;          /* failed logins per connection before it is
                                        closed (default 3) */
    uint32_t auth_delay_ms;          /* wait after each failed login (default 1000) */
    uint32_t send_timeout_ms;        /* a client that takes no output for this long
                                        loses its session (default 10000) */
    cli_ssh_log_fn log;              /* NULL: notices go to standard output */
    void *log_ctx;
    uint32_t flags;                  /* CLI_SSH_* */
    uint32_t max_prelogin;           /* connections not logged in yet, at once (default
                                        16); apart from max_sessions */
    uint32_t max_prelogin_per_address; /* of those, from one address (default 4) */
    const cli_ssh_admission_t *admission; /* NULL (the default): the two bounds above */
} cli_ssh_settings_t;

/* Fills the record with the defaults above (host_key_file NULL). */
CLI_EXPORT void cli_ssh_settings_init(cli_ssh_settings_t *settings) CLI_NOTHROW;

/* Loads the host key (or makes it: a new key is written through a
 * temporary file and a rename, and its fingerprint is logged), listens and
 * starts serving.  A key file that is readable or writable by group or
 * others, is not ours or is not a regular file is refused.  Unless
 * CLI_SSH_KEEP_DUMPABLE is given, the process is made non-dumpable, so that
 * no core file carries a password of a login in progress.  Returns the
 * server, or NULL with the reason in error (always terminated, when
 * error_size > 0). */
CLI_EXPORT cli_ssh_server_t *cli_ssh_server_start(const cli_ssh_settings_t *settings,
                                                  char *error, size_t error_size) CLI_NOTHROW;
/* The port listened on (the one picked when the settings gave 0). */
CLI_EXPORT uint16_t cli_ssh_server_port(const cli_ssh_server_t *server) CLI_NOTHROW;
/* Stops listening, ends every session (each sees the end of its input),
 * waits for their threads and frees the server.  NULL is ignored. */
CLI_EXPORT void cli_ssh_server_stop(cli_ssh_server_t *server) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_SSH_H */
