#include "config.hpp"

#include <cstdint>

#include "vx-cli/cli_aal.h"
#include "vx-cli/cli_builtin.h"
#include "vx-cli/cli_init.h"
#include "vx-cli/cli_node.h"

namespace vx_host {

namespace {
constexpr uint32_t kNodes = 72;
} // namespace

// The product configuration.  Without authentication it is the library's
// own cli_product_init(); with it the host builds the same configuration
// in the same order, with the login on: 72 nodes, nodes 3 to 71, global
// commands over nodes 2 to 70, then the hardware catalogue.
bool configure_library(bool auth) {
    if (!auth)
        return cli_product_init() == 0;
    if (cli_init(kNodes, 1) != 0)
        return false;
    for (uint32_t id = 3; id < kNodes; ++id)
        cli_add_node(id);
    cli_global_cmd_node_range(2, kNodes - 1);
    cli_aal_init();
    return true;
}

} // namespace vx_host
