// The process-wide control block and node table.  Built on the host's
// thread before sessions start; sessions only read them afterwards.
#pragma once

#include <cstdint>

#include "vx-cli/cli_node.h"

namespace cli::detail {

extern cli_shell_ctrl_t g_ctrl;
extern cli_node_t *g_nodes;
extern uint32_t g_node_count;

// What the library keeps about each node besides its public record; a
// parallel array of g_node_count entries.
struct node_index;
struct node_extra {
    // Positions in cmds of the commands with a secret parameter (one whose
    // typed word must not be kept in the clear, such as PASSWORD).
    cli_vector_t secret_cmds;
    // The candidate index, built at the first line typed in the node (read
    // and published atomically; see node_index.cpp).
    node_index *index;
};
extern node_extra *g_node_extras;

// True when the template has an item that takes a secret.
bool cmd_has_secret(const cli_cmd_t *cmd) noexcept;
// True for an item text that takes a secret.
bool is_secret_item(const char *text) noexcept;

// The node record of a used node, or nullptr.
inline cli_node_t *used_node(uint32_t id) noexcept {
    return id < g_node_count && g_nodes[id].used ? &g_nodes[id] : nullptr;
}

} // namespace cli::detail
