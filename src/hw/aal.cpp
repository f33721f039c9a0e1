// The hardware debug node "aal" and the installation of the whole hardware
// catalogue: the register commands as global commands, then the 47 module
// nodes in their fixed order.
#include "core/template_store.hpp"
#include "vx-cli/cli_aal.h"

#include <iterator>

#include "vx-cli/cli_builtin.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_reg.h"

namespace {

constexpr uint32_t kConfigNode = 2;

// The generated module list, in registration order.
using module_reg_fn = uint32_t (*)() noexcept;
constexpr module_reg_fn kModules[] = {
#define CLI_AAL_MODULE(name, node, gets, sets) cli_aal_##name##_cmd_reg,
#include "cli_aal_catalogue_modules.inc"
#undef CLI_AAL_MODULE
};
static_assert(std::size(kModules) == CLI_AAL_MODULE_COUNT);

} // namespace

extern "C" {

const cli_cmd_entry_t enter_aal_node_cmd = {enter_aal_node, "aal", "Enter aal node\n"};

cli_err_t enter_aal_node(cli_shell_t *shell, uint32_t, char **) noexcept {
    // A full node stack leaves the session where it is.
    cli_enter_node(shell, CLI_AAL_NODE, "-aal");
    return 0;
}

uint32_t cli_aal_init(void) noexcept {
    cli_install_cmd(kConfigNode, &enter_aal_node_cmd);
    // Global commands reach node 8 and every module node as well.
    cli_install_global_cmd(&register_user_read_cmd);
    cli_install_global_cmd(&register_user_write_cmd);
    cli_install_global_cmd(&register_user_field_cmd);
    uint32_t last = 0;
    for (module_reg_fn reg : kModules)
        last = reg();
    // The catalogue is in: what found its repeated pieces is released.
    cli::detail::store_end_batch();
    return last;
}

} // extern "C"
