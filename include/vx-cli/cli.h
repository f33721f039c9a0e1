/*
 * vx-cli: the interactive command-line library.  Umbrella header.
 *
 * A host links libvx-cli.so, calls cli_init() or cli_product_init() once,
 * then hands the library a console (cli_server_start()) or the streams of
 * a telnet connection (cli_main()).
 *
 * Threads.  Initialisation, the node table and the registration of
 * commands are done on one thread, the host's, before the first session
 * starts; the library does not lock them against running sessions, which
 * read the registry without a lock (what a search builds of its own, it
 * builds under a lock: sessions may type into the same node at once).  A session runs wholly on the thread
 * that called cli_main(), cli_console() or cli_shell_run(): its shell, line
 * editor and history belong to that thread, and its handlers, hooks,
 * cli_print() and cli_get_input() run there.  Sessions on different threads
 * run at the same time.  From any thread, at any time: the host's timer
 * calls cli_session_timeout() (the session's state flags are atomic);
 * cli_session_list(), cli_session_info_get() and cli_session_end() (the
 * session list is under a lock); cli_shell_term_size_set(); the account
 * calls of cli_user.h but cli_user_login() and the handlers, which are a
 * session's (the account table is under a lock);
 * cli_hostname_set() and cli_logo_set() (under a lock, and a session works
 * on copies taken when it starts); the process-wide switches and the
 * setters of process-wide hooks (stored atomically; a hook runs on the
 * thread of the session it concerns).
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
