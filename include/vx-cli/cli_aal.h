/*
 * The hardware command catalogue: the "aal" debug node (node 8) and the 47
 * hardware module nodes (14 to 60) with their 5,684 forwarded get and set
 * commands.
 *
 * Every catalogue handler forwards its own name and the typed words to the
 * kernel driver (cli_ioctl.h); the handler names are the keys by which the
 * driver selects its action.  The per-register handlers, their records and
 * the per-module functions are declared in the generated
 * cli_aal_catalogue.h, included below.
 */
#ifndef VX_CLI_AAL_H
#define VX_CLI_AAL_H

#include "cli_cmd.h"
#include "cli_defs.h"

CLI_BEGIN_DECLS

#define CLI_AAL_NODE 8
#define CLI_AAL_MODULE_FIRST_NODE 14
#define CLI_AAL_MODULE_COUNT 47

/* Installs "aal" into node 2, the register commands as global commands and
 * the 47 modules.  Returns the last module's result. */
CLI_EXPORT uint32_t cli_aal_init(void) CLI_NOTHROW;
/* Enters node 8 with the prompt text "-aal" (hosts link against this name). */
CLI_EXPORT cli_err_t enter_aal_node(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT extern const cli_cmd_entry_t enter_aal_node_cmd;

CLI_END_DECLS

/* Generated into the build tree (gen/include) and installed beside this
 * header, so it is found through the include path, not this directory. */
#include <vx-cli/cli_aal_catalogue.h>

#endif /* VX_CLI_AAL_H */
