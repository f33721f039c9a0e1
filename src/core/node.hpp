// The node table and what the library keeps about each node besides its
// public record.  Built on the host's thread before sessions start;
// sessions only read it afterwards.
#pragma once

#include <cstdint>

#include "vx-cli/cli_node.h"

namespace cli::detail {

extern cli_node_t *g_nodes;
extern uint32_t g_node_count;

// Positions in a node's command list.  A capacity below the count marks a
// constant list (a pre-built node's): an addition copies it first.
struct position_list {
    uint32_t *data;
    uint32_t count;
    uint32_t capacity;

    // False without memory (the list is then unchanged).
    bool add(uint32_t position) noexcept;
};

struct node_index;
// A parallel array of g_node_count entries.
struct node_extra {
    // The commands with a secret parameter (one whose typed word must not
    // be kept in the clear, such as PASSWORD).
    position_list secret_cmds;
    // The candidate index, built before the first search in the node or
    // pre-built (read and published atomically; see node_index_build.cpp).
    const node_index *index;
};
extern node_extra *g_node_extras;

// The nodes whose secret_cmds are not empty, in no particular order: a
// line's secret words are looked for in them alone.
extern position_list g_secret_nodes;

// Notes that the command at the position of the node has a secret
// parameter.
void add_secret_cmd(uint32_t id, uint32_t position) noexcept;

// True when the template has an item that takes a secret.
bool cmd_has_secret(const cli_cmd_t *cmd) noexcept;
// True for an item text that takes a secret.
bool is_secret_item(const char *text) noexcept;

// The node record of a used node, or nullptr.
inline cli_node_t *used_node(uint32_t id) noexcept {
    return id < g_node_count && g_nodes[id].used ? &g_nodes[id] : nullptr;
}

} // namespace cli::detail
