/*
 * Transports: the operation table, and the console.
 *
 * A host drives a table in one order: init once, then per session accept,
 * open, cli_main() on the two streams, and close.  The console runs a
 * session on standard input and output with the terminal in raw mode and
 * puts the attributes back afterwards.
 */
#ifndef VX_CLI_SERVER_H
#define VX_CLI_SERVER_H

#include <termios.h>

#include "cli_defs.h"

CLI_BEGIN_DECLS

typedef struct cli_server_ops_s {
    int32_t (*init)(void);                          /* listening handle, < 0 on failure */
    uint32_t (*open)(int32_t handle, FILE **in, FILE **out); /* 0, 3 or 5 */
    void (*close)(int32_t handle, FILE **in, FILE **out);
    int32_t (*accept)(int32_t listen_handle);       /* session handle, < 0 on failure */
} cli_server_ops_t;

/* The console's attributes before the last cli_console_open() (hosts link
 * against this name). */
CLI_EXPORT extern struct termios default_termios;

CLI_EXPORT void cli_init_console_server(cli_server_ops_t *ops) CLI_NOTHROW;
/* Returns 0. */
CLI_EXPORT int32_t cli_console_init(void) CLI_NOTHROW;
/* Returns 1 on the first call in the process, 0 afterwards. */
CLI_EXPORT int32_t cli_console_accept(int32_t listen_handle) CLI_NOTHROW;
/* Stores stdin and stdout and puts the terminal of stdin into raw mode.
 * 0; 3 for a NULL address. */
CLI_EXPORT uint32_t cli_console_open(int32_t handle, FILE **in, FILE **out) CLI_NOTHROW;
/* Puts default_termios back on the terminal of the input stream. */
CLI_EXPORT void cli_console_close(int32_t handle, FILE **in, FILE **out) CLI_NOTHROW;
/* Runs the console session on the calling thread; serves as a thread body
 * (the argument is not used, the result is NULL). */
CLI_EXPORT void *cli_console(void *unused) CLI_NOTHROW;
/* Runs cli_console() on a new thread and waits for it. */
CLI_EXPORT void cli_server_start(uint8_t flag) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_SERVER_H */
