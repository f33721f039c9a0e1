/*
 * The kernel command channel.
 *
 * A forwarded command's handler sends its own name and the typed words to
 * the kernel driver in one 8808-byte request block through ioctl 0x4301 on
 * /dev/valdrex-cli-dev, prints the driver's text and returns its code.
 *
 * A host may install a channel of its own (a simulator, a test double):
 * it receives the filled block and answers in place, exactly as the driver
 * would.
 */
#ifndef VX_CLI_IOCTL_H
#define VX_CLI_IOCTL_H

#include "cli_cmd.h"
#include "cli_defs.h"

CLI_BEGIN_DECLS

#define CLI_IOCTL_DEV_NAME "valdrex-cli-dev"
#define CLI_IOCTL_REQUEST 0x4301
#define CLI_IOCTL_OUT_SIZE 8192
#define CLI_IOCTL_NAME_SIZE 128
#define CLI_IOCTL_ARGS_MAX 15
#define CLI_IOCTL_ARG_SIZE 32

typedef struct cli_ioctl_req_s {
    uint32_t ret_code;                                     /* driver: result code */
    char out_buf[CLI_IOCTL_OUT_SIZE];                      /* driver: text for the user */
    char cmd_name[CLI_IOCTL_NAME_SIZE];                    /* library: command name */
    uint32_t argc;                                         /* library: argument count */
    char argv[CLI_IOCTL_ARGS_MAX][CLI_IOCTL_ARG_SIZE];     /* library: arguments */
} cli_ioctl_req_t;

/* A host channel: answers the request in place (ret_code, out_buf) and
 * returns 0, or non-zero when the request was not handled (as a failed
 * ioctl).  ctx is the value given to cli_cmd_ioctl_channel_set(). */
typedef int32_t (*cli_cmd_ioctl_channel_fn)(cli_ioctl_req_t *req, void *ctx);

/* Sends one request and prints the answer.  Returns the driver's code, or
 * 7 when the device cannot be opened or the request fails (nothing is
 * printed then).  Names are cut to 127 characters, arguments to 31; at
 * most 15 arguments are sent, and the block's argc never exceeds 15. */
CLI_EXPORT uint32_t cli_cmd_ioctl(cli_shell_t *shell, const char *name, uint32_t argc,
                                  char **argv) CLI_NOTHROW;
/* Installs a host channel in place of the device; NULL restores the
 * device (the default).  It may be changed while sessions run: each
 * request uses the channel and context installed when it starts. */
CLI_EXPORT void cli_cmd_ioctl_channel_set(cli_cmd_ioctl_channel_fn channel, void *ctx) CLI_NOTHROW;

/* Forwarded register commands (not installed by the library). */
CLI_EXPORT cli_err_t register_kern_read(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t register_kern_write(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT extern const cli_cmd_entry_t register_kern_read_cmd;
CLI_EXPORT extern const cli_cmd_entry_t register_kern_write_cmd;

CLI_END_DECLS

#endif /* VX_CLI_IOCTL_H */
