// The initialisation entry points: the top of the library, which calls on
// every subsystem in turn.  Their order fixes the content and the order of
// every node's command list.
#include "auth/user.hpp"
#include "core/prebuilt.hpp"
#include "core/template_store.hpp"
#include "hw/product.hpp"
#include "shell/builtins.hpp"
#include "vx-cli/cli_aal.h"
#include "vx-cli/cli_builtin.h"
#include "vx-cli/cli_init.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_user.h"

#if VX_CLI_STATIC_CXX_RUNTIME
// The C++ runtime's release of its emergency exception buffer (72 KiB,
// allocated when the runtime starts).
namespace __gnu_cxx {
void __freeres() noexcept;
} // namespace __gnu_cxx
#endif

namespace {

constexpr uint32_t kProductNodes = 72;

#if VX_CLI_STATIC_CXX_RUNTIME
// With the runtime linked into the library, its buffer goes with the
// library: a host that unloads the library (dlclose) would otherwise lose
// it at every unload.
__attribute__((destructor)) void release_cxx_runtime() { __gnu_cxx::__freeres(); }
#endif

} // namespace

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

// The product's nodes are fixed when the library is built: the generator
// parsed them in the order cli_init(72, 0), cli_add_node() of nodes 3 to
// 71, the global range 2 to 70 and cli_aal_init() register them (a test
// compares the two).  Here the nodes are only linked to those tables, and
// the rest of that sequence is done as it would be: the control block, the
// account table without a login, the global command range.
uint32_t cli_product_init(void) noexcept {
    if (cli_shell_ctrl_init(kProductNodes) != 0)
        return 0;
    cli::detail::accounts_reset(0);
    uint32_t count = 0;
    const cli::detail::prebuilt_node *nodes = cli::detail::product_nodes(count);
    cli::detail::link_prebuilt_nodes(nodes, count);
    cli_global_cmd_node_range(2, kProductNodes - 1);
    return 0;
}

} // extern "C"
