#include "config.hpp"

#include <cstdint>

#include "vx-cli/cli_builtin.h"
#include "vx-cli/cli_init.h"
#include "vx-cli/cli_node.h"

namespace vx_host {

namespace {
constexpr uint32_t kNodes = 72;
} // namespace

// The core configuration laid out like the product's: 72 nodes, the global
// command range over nodes 2 to 70.  When the hardware catalogue is in the
// library, the product configuration replaces this: cli_product_init()
// without authentication; with authentication the same steps as here
// followed by cli_aal_init() after the global range.
bool configure_library(bool auth) {
    if (cli_init(kNodes, auth ? 1 : 0) != 0)
        return false;
    for (uint32_t id = 3; id < kNodes; ++id)
        cli_add_node(id);
    cli_global_cmd_node_range(2, kNodes - 1);
    return true;
}

} // namespace vx_host
