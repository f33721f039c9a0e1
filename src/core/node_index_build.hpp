// Building a node's candidate index from its commands, and the one step
// that makes sure a node has a current index before its candidates are
// searched.
#pragma once

#include <cstdint>

#include "core/node_index_layout.hpp"

namespace cli::detail {

// The node's index, built now when the node has none or commands were
// registered since it was built (a pre-built node's is there from the
// start); safe from any thread.  nullptr for an id beyond the table, a
// free node, or without memory: the search then walks every command.  The
// index stays valid while the library is loaded, even once replaced.
const node_index *ensure_index(uint32_t node_id) noexcept;

// Builds the index of every used node now instead of before the first
// search in each.
void build_all_node_indexes() noexcept;

// The node's index as the library builds it from the node's commands
// (nullptr without memory or for a node that is not used), not published;
// release it with free_node_index().  For comparing a pre-built index.
const node_index *build_node_index(uint32_t node_id) noexcept;
void free_node_index(const node_index *index) noexcept;

} // namespace cli::detail
