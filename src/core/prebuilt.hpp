// Nodes whose commands were parsed when the library was built: the
// generator writes the product configuration's templates, command lists and
// indexes as constant data (tools/catalogue_prebuilt.py), and linking a
// node to its table replaces registering its commands one by one.
#pragma once

#include <cstdint>

#include "core/node_index.hpp"

namespace cli::detail {

struct prebuilt_node {
    void *const *cmds; // cli_cmd_t *, in registration order
    uint32_t count;
    const uint32_t *secret_cmds; // positions of the commands with a secret parameter
    uint32_t secret_count;
    const node_index *index; // the candidate index of exactly these commands
};

// Makes nodes 0 to count - 1 of the table (those with commands) used nodes
// holding their tables, as if their commands had been registered in order:
// each command vector borrows its table (capacity 0, see cli_vector.h), so
// that a command a host registers later copies it and is appended.  Nodes
// beyond the table are left as they are.
void link_prebuilt_nodes(const prebuilt_node *nodes, uint32_t count) noexcept;

// True while the node holds the very table it was linked to.
bool node_is_prebuilt(uint32_t id, const prebuilt_node &table) noexcept;

} // namespace cli::detail
