// Nodes whose commands were parsed when the library was built: the
// generator writes the product configuration's templates, command lists and
// indexes as constant data (tools/catalogue_prebuilt.py), and linking a
// node to its table replaces registering its commands one by one.
//
// The constant data holds no pointers: templates, positions and items
// refer to each other by index and to their strings by offset, so that the
// loader relocates none of it and its pages stay clean and shared.  The
// public records (cli_cmd_t, cli_cmd_tag_t, cli_cmd_tag_item_t and the
// node's slots) are made from it in zero-filled static storage the first
// time anything reads a node's commands, one node at a time.
#pragma once

#include <cstdint>

#include "core/atomic_field.hpp"
#include "core/node_index_layout.hpp"
#include "vx-cli/cli_cmd.h"

namespace cli::detail {

// One alternative of a position: offsets in the text.
struct packed_item {
    uint32_t text;
    uint32_t help; // kNoHelp: none
    uint8_t type;
    uint8_t optional;
};
constexpr uint32_t kNoHelp = 0xffffffffu;

struct packed_position {
    uint32_t items; // first of its items
    uint16_t count;
    uint8_t is_keyword;
};

struct packed_cmd {
    uint32_t tags;    // first of its position numbers in prebuilt_store::cmd_tags
    uint32_t handler; // in prebuilt_store::handler_offsets
    uint16_t tag_count;
    uint8_t privilege;
};

// Everything the nodes' tables are made of: the constant tables, and the
// zero-filled storage of the records made from them (written once each,
// under the materialising lock, before the node that first needs a record
// is published).
struct prebuilt_store {
    const char *text;
    const packed_item *items;
    const packed_position *positions;
    const uint32_t *cmd_tags; // position numbers, each command's in turn
    const packed_cmd *cmds;
    const int32_t *handler_offsets; // each handler's address less its entry's
    const uint32_t *node_cmds; // command numbers, each node's in turn

    cli_cmd_tag_item_t *item_records;
    void **item_slots;
    cli_cmd_tag_t *position_records;
    uint8_t *position_made;
    void **tag_slots;
    cli_cmd_t *cmd_records;
    uint8_t *cmd_made;
};

struct prebuilt_node {
    // The node's command slots (cli_cmd_t *, in registration order), zero
    // until made; the slot before them is the node's mark, not null once
    // they are made.
    void **cmds;
    uint32_t first; // the node's command numbers: store->node_cmds[first, first + count)
    uint32_t count;
    const uint32_t *secret_cmds; // positions of the commands with a secret parameter
    uint32_t secret_count;
    const node_index *index; // the candidate index of exactly these commands
    const prebuilt_store *store;
};

// Makes nodes 0 to count - 1 of the table (those with commands) used nodes
// holding their tables, as if their commands had been registered in order:
// each command vector borrows its table (capacity 0, see cli_vector.h), so
// that a command a host registers later copies it and is appended.  Nodes
// beyond the table are left as they are.  Nothing of the records is made
// here.
void link_prebuilt_nodes(const prebuilt_node *nodes, uint32_t count) noexcept;

// True while the node holds the very table it was linked to.
bool node_is_prebuilt(uint32_t id, const prebuilt_node &table) noexcept;

// Makes the records of the pre-built node whose slots these are, once;
// safe from any thread.  Returns when they are there.
void make_prebuilt_slots(void *const *slots) noexcept;

// True once the records of the node whose slots these are exist.
inline bool prebuilt_slots_made(void *const *slots) noexcept {
    return load_acquire(slots[-1]) != nullptr;
}

} // namespace cli::detail
