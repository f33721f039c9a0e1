// The initialisation entry points: the top of the library, which calls on
// every subsystem in turn.  Their order fixes the content and the order of
// every node's command list.
#include "core/template_store.hpp"
#include "shell/builtins.hpp"
#include "vx-cli/cli_aal.h"
#include "vx-cli/cli_builtin.h"
#include "vx-cli/cli_init.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_user.h"

extern "C" {

uint32_t cli_init(uint32_t node_num, uint8_t auth) noexcept {
    uint32_t rc = cli_shell_ctrl_init(node_num);
    if (rc != 0)
        return rc;
    cli_add_root_node(0);
    cli_add_node(1);
    cli_add_node(2);
    cli_auth_init(auth);
    cli::detail::install_mode_commands();
    cli::detail::store_end_batch();
    return 0;
}

uint32_t cli_product_init(void) noexcept {
    constexpr uint32_t kNodes = 72;
    cli_init(kNodes, 0);
    for (uint32_t id = 3; id < kNodes; ++id)
        cli_add_node(id);
    // Global commands go to nodes 2 to 70; the range must be set before the
    // catalogue installs its global commands.
    cli_global_cmd_node_range(2, kNodes - 1);
    cli_aal_init();
    return 0;
}

} // extern "C"
