/*
 * User accounts and login.
 *
 * A process-wide table of 10 accounts, each with a privilege (1 normal,
 * 2 power, 3 admin, 4 highest) and a salted one-way digest of its password
 * (crypt format; only the first 32 characters of a password count).  Clear
 * passwords are never stored.
 *
 * The built-in account (privilege 4) is configured by the host before
 * cli_init(): its name with cli_user_builtin_name_set() (default
 * "valdrex"), and its password either in clear with
 * cli_user_builtin_password_set() (the library keeps only a digest) or as a
 * ready crypt-format digest with cli_user_builtin_digest_set(), so that a
 * firmware image need carry no clear password.  With neither, the built-in
 * account exists but is locked: no password logs it in.
 *
 * Names longer than 32 characters are refused by every operation: they
 * can neither be added nor match an account, and at the login such a name
 * fails like an unknown one.
 *
 * Checking a password costs one digest also for a name that does not exist
 * (or is too long, or whose account is locked): the digest of the method
 * and cost of the first account that has one, so that the time to the
 * answer does not tell names apart.  At most two digests are computed at
 * once in the process; the others wait.
 */
#ifndef VX_CLI_USER_H
#define VX_CLI_USER_H

#include "cli_cmd.h"
#include "cli_defs.h"

CLI_BEGIN_DECLS

#define CLI_USER_MAX 10
#define CLI_USER_NAME_MAX 32
#define CLI_USER_PASSWORD_MAX 32
#define CLI_USER_DIGEST_SIZE 128

/* Privilege levels. */
enum {
    CLI_PRI_NORMAL = 1,
    CLI_PRI_POWER = 2,
    CLI_PRI_ADMIN = 3,
    CLI_PRI_HIGHEST = 4
};

typedef struct cli_user_s {
    uint8_t privilege;                          /* privilege level */
    uint8_t used;                               /* 1 when the entry holds an account */
    char name[CLI_USER_NAME_MAX + 1];           /* the user name */
    char password_digest[CLI_USER_DIGEST_SIZE]; /* crypt-format digest */
} cli_user_t;

/* Host settings, made before cli_init().  Each returns 0, or 3 for a NULL
 * or unusable argument (a name longer than 32 characters, a digest that is
 * not in crypt format or does not fit), leaving the setting unchanged. */
CLI_EXPORT uint32_t cli_user_builtin_name_set(const char *name) CLI_NOTHROW;
/* The library digests the password at once and keeps no clear copy. */
CLI_EXPORT uint32_t cli_user_builtin_password_set(const char *password) CLI_NOTHROW;
/* A digest made with crypt(3), e.g. "$y$j9T$...". */
CLI_EXPORT uint32_t cli_user_builtin_digest_set(const char *digest) CLI_NOTHROW;

/* Resets the table, stores the authentication flag, adds the built-in
 * account and installs the user commands into node 2 with privilege 4. */
CLI_EXPORT uint32_t cli_auth_init(uint8_t auth) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_user_exist(const char *name) CLI_NOTHROW;
/* 0; 9 name exists; 11 table full; 1 NULL argument. */
CLI_EXPORT uint32_t cli_user_add(uint8_t privilege, const char *name, const char *password) CLI_NOTHROW;
/* 0; 10 no such name. */
CLI_EXPORT uint32_t cli_user_del(const char *name) CLI_NOTHROW;
/* 0; 10 no such name; 12 wrong old password. */
CLI_EXPORT uint32_t cli_user_passwd_modify(const char *name, const char *old_password,
                                           const char *new_password) CLI_NOTHROW;
/* 0; 10 no such name. */
CLI_EXPORT uint32_t cli_user_passwd_reset(const char *name, const char *new_password) CLI_NOTHROW;
/* 1 when the name exists and the password matches its digest. */
CLI_EXPORT uint32_t cli_user_valid(const char *name, const char *password) CLI_NOTHROW;
/* The account's privilege, 0 when there is none. */
CLI_EXPORT uint8_t cli_user_get_perm(const char *name) CLI_NOTHROW;
/* For transports that authenticate on their own: the privilege of the
 * account when the password matches its digest, else 0 (also for a name
 * that does not exist and for a locked account).  The answer costs one
 * digest in every case, so its time does not tell whether the name
 * exists.  NULL argument: assertion message, 0. */
CLI_EXPORT uint8_t cli_user_authenticate(const char *name, const char *password) CLI_NOTHROW;
/* The login dialogue; 1 admitted (privilege set), 0 not.  attempts
 * 0xFFFFFFFF means no limit. */
CLI_EXPORT uint32_t cli_user_login(cli_shell_t *shell, uint32_t attempts) CLI_NOTHROW;

/* Host settings of the login (any time; they apply to the next attempt).
 *
 * The delay after a failed attempt, before "Login failed" is printed, in
 * milliseconds (default 1000; 0: none).  A client that guesses passwords
 * then makes at most one guess a second on each connection, also when it
 * drops the connection as soon as it has sent a password. */
CLI_EXPORT void cli_user_login_delay_set(uint32_t ms) CLI_NOTHROW;
/* Called after every attempt of a login dialogue (a name and a password
 * were given), on the session's thread, before the failure delay and
 * before anything is printed about it: the session, the name as typed (at
 * most 33 characters: a longer name is cut to 33, which no account has) and
 * 1 when the account admitted the session, else 0.  It may block, for
 * example to slow down repeated failures from one peer, or log the
 * attempt; the password is never handed on.  NULL removes it (the
 * default). */
typedef void (*cli_user_login_fn)(cli_shell_t *shell, const char *name, uint32_t admitted);
CLI_EXPORT void cli_user_login_hook_set(cli_user_login_fn hook) CLI_NOTHROW;

/* For a host that keeps the accounts across restarts (none of these is
 * used by the library itself; by default nothing changes).
 *
 * Copies the account in slot index (0 to 9) of the table: its name,
 * privilege and digest, never a clear password.  0; 10 for an empty slot;
 * 3 for an index out of range or a NULL entry. */
CLI_EXPORT uint32_t cli_user_entry_get(uint32_t index, cli_user_t *entry) CLI_NOTHROW;
/* Adds an account from a crypt-format digest (as cli_user_entry_get() gave
 * it), for instance one read back from the host's file.  0; 9 name exists;
 * 11 table full; 3 for a NULL or unusable argument (a name of more than 32
 * characters, a digest not in crypt format, a privilege outside 1 to 4). */
CLI_EXPORT uint32_t cli_user_add_digest(uint8_t privilege, const char *name,
                                        const char *digest) CLI_NOTHROW;
/* Copies the built-in account's name (as configured) into name, which has
 * room for at least 33 bytes (size).  0, or 3 for a NULL or short buffer. */
CLI_EXPORT uint32_t cli_user_builtin_name_get(char *name, uint32_t size) CLI_NOTHROW;
/* Called after every change of the table by cli_user_add(),
 * cli_user_add_digest(), cli_user_del() and a password change or reset
 * (so after the user commands), on the thread that made it, once the table
 * is unlocked: the hook may read it.  NULL removes it (the default). */
typedef void (*cli_user_change_fn)(void *ctx);
CLI_EXPORT void cli_user_change_hook_set(cli_user_change_fn hook, void *ctx) CLI_NOTHROW;

CLI_EXPORT cli_err_t cli_user_add_handler(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_user_del_handler(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_user_passwd_modify_handler(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t cli_user_debug_handler(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;

CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_user_add;    /* "user add <1-3> NAME  PASSWORD" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_user_del;    /* "user del NAME" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_user_modify; /* "user passwd NAME" */
CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_user_debug;  /* "user debug ..." */

CLI_END_DECLS

#endif /* VX_CLI_USER_H */
