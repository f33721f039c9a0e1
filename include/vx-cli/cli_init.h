/*
 * Initialisation entry points.  Call one of them once, on the host's
 * thread, before the first session.
 */
#ifndef VX_CLI_INIT_H
#define VX_CLI_INIT_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

/* The core configuration: node_num nodes, the root, enable and config
 * nodes, the accounts (auth 0: no login, every session privilege 4) and the
 * mode commands.  Returns cli_shell_ctrl_init()'s failure, else 0. */
CLI_EXPORT uint32_t cli_init(uint32_t node_num, uint8_t auth) CLI_NOTHROW;
/* The product configuration: 72 nodes, no login, the hardware catalogue.
 * Returns 0. */
CLI_EXPORT uint32_t cli_product_init(void) CLI_NOTHROW;

/* The library's version, "MAJOR.MINOR.PATCH": the version of its package
 * and of vx-cli.pc.  A static string; may be called at any time, also
 * before the initialisation. */
CLI_EXPORT const char *cli_version(void) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_INIT_H */
