/* The SSH component's C interface from C99: the settings record, a start
 * that fails with its reason, a start on a free port and the stop. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vx-cli/cli.h>
#include <vx-cli/cli_ssh.h>

static int failures = 0;
#define CHECK(cond)                                                       \
    do {                                                                  \
        if (!(cond)) {                                                    \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);     \
            ++failures;                                                   \
        }                                                                 \
    } while (0)

/* Drops the text and counts the call through ctx, which main points at its notices counter. */
static void quiet(void *ctx, const char *message) {
    (void)message;
    ++*(int *)ctx;
}

int main(void) {
    cli_ssh_settings_t s;
    char dir[] = "/tmp/vx-ssh-c-XXXXXX";
    char key[64];
    char error[256];
    int notices = 0;
    cli_ssh_server_t *server;

    CHECK(cli_init(3, 1) == 0);
    /* Fills in every default checked below; main then overrides just the fields it needs. */
    cli_ssh_settings_init(&s);
    CHECK(s.port == 22 && s.max_sessions == 4 && s.auth_attempts == 3);
    CHECK(s.login_grace_ms == 120000 && s.auth_delay_ms == 1000 && s.idle_time_ms == 0);
    CHECK(strcmp(s.bind_address, "::") == 0 && s.host_key_file == NULL);

    /* The defaults name no host key file, so the start returns NULL and puts the reason into the
       buffer. */
    CHECK(cli_ssh_server_start(&s, error, sizeof error) == NULL);
    CHECK(strstr(error, "host key") != NULL);

    /* mkdtemp writes the final name over the X's, so dir has to be a writable array. */
    CHECK(mkdtemp(dir) != NULL);
    snprintf(key, sizeof key, "%s/key", dir);
    /* Port 0 lets the system pick a free one; cli_ssh_server_port tells which it was. */
    s.port = 0;
    s.bind_address = "127.0.0.1";
    /* The directory is new and holds no key yet, so this start creates one, which accounts for the
       first notice. */
    s.host_key_file = key;
    s.log = quiet;
    s.log_ctx = &notices;
    s.flags = CLI_SSH_KEEP_DUMPABLE;
    server = cli_ssh_server_start(&s, error, sizeof error);
    CHECK(server != NULL);
    CHECK(cli_ssh_server_port(server) != 0);
    CHECK(notices == 2); /* the new key, then the port */
    cli_ssh_server_stop(server);
    /* Stopping NULL is accepted and does nothing that main has to undo. */
    cli_ssh_server_stop(NULL);
    /* The key goes first, because rmdir removes only an empty directory. */
    unlink(key);
    rmdir(dir);
    return failures == 0 ? 0 : 1;
}
