// The process-wide control block and node table.  Built on the host's
// thread before sessions start; sessions only read them afterwards.
#pragma once

#include <cstdint>

#include "vx-cli/cli_node.h"

namespace cli::detail {

extern cli_shell_ctrl_t g_ctrl;
extern cli_node_t *g_nodes;
extern uint32_t g_node_count;

// The node record of a used node, or nullptr.
inline cli_node_t *used_node(uint32_t id) noexcept {
    return id < g_node_count && g_nodes[id].used ? &g_nodes[id] : nullptr;
}

} // namespace cli::detail
