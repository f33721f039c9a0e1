/*
 * vx-cli: the interactive command-line library.  Umbrella header.
 *
 * A host links libvx-cli.so, calls cli_init() or cli_product_init() once,
 * then hands the library a console (cli_server_start()) or the streams of
 * a telnet connection (cli_main()).
 */
#ifndef VX_CLI_H
#define VX_CLI_H

#include "cli_defs.h"
#include "cli_vector.h"
#include "cli_str.h"
#include "cli_cmd.h"
#include "cli_node.h"
#include "cli_match.h"
#include "cli_init.h"
#include "cli_tty.h"
#include "cli_history.h"
#include "cli_rl.h"
#include "cli_shell.h"
#include "cli_session.h"
#include "cli_dispatch.h"
#include "cli_help.h"
#include "cli_builtin.h"
#include "cli_server.h"
#include "cli_telnet.h"
#include "cli_output.h"
#include "cli_keys.h"
#include "cli_user.h"
#include "cli_ioctl.h"
#include "cli_reg.h"
#include "cli_aal.h"

#endif /* VX_CLI_H */
