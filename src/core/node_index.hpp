// The per-node index that makes collecting the candidates of a typed line
// independent of the size of the node.
#pragma once

#include <cstdint>

#include "vx-cli/cli_match.h"

namespace cli::detail {

// The layout of an index.  The library builds one at the first line typed
// in a node, and the generator writes one for each of the product's nodes
// as constant data.  Its arrays refer to commands by their position in the
// node and to keywords by their offset in its keyword text: no pointers
// but the few to its own arrays, so that the loader relocates next to
// nothing of the generator's copy and its pages stay shared.

// A keyword of some command at the indexed position.
struct index_entry {
    uint32_t cmd;     // position in the node
    uint32_t keyword; // offset in node_index::keywords
};

// What a candidate record needs of each command of a run, beside its
// first-position entry (no need to reach into every command then).
struct index_member {
    uint32_t positions; // the command's position count
    uint8_t privilege;
};

// Consecutive entries of the first-position table with the same keyword.
// Long runs get a second table at the first later position where every one
// of their commands has a keyword.
struct index_run {
    uint32_t begin, end;   // into by_first, and into members alike
    uint32_t position;     // 0: no second table
    uint32_t second;       // its entries: seconds[second, second + second_count)
    uint32_t second_count; // sorted by keyword, then command
    // How many leading positions every command of the run shares (the same
    // stored position): a line no longer than that is accepted or refused
    // by all of them at once.
    uint32_t shared;
    bool unique; // no command twice (a keyword written twice in a choice)
};

constexpr uint32_t kIndexPrivileges = 8;

struct node_index {
    uint32_t cmd_count;
    // Commands visible to each privilege below kIndexPrivileges, and the
    // highest privilege any command needs: a line without words matches
    // every visible command.
    uint32_t visible[kIndexPrivileges];
    uint8_t max_privilege;
    const char *keywords;       // NUL-terminated keywords, end to end, then 8 zero bytes
    const index_entry *by_first; // sorted by keyword, then command
    uint32_t first_count;
    const index_member *members; // parallel to by_first
    const uint32_t *others;      // commands whose first position is not made of keywords
    uint32_t other_count;
    const index_run *runs;       // in keyword order
    uint32_t run_count;
    const index_entry *seconds;  // the runs' second tables
    // The index this one replaced: a session may still be reading it, so it
    // is kept, and kept reachable from here rather than lost at every
    // rebuild.
    const node_index *replaced;
};

// Collects the commands of the node that the node match iteration reports
// for the first n words of the line (first, then next until nothing more),
// in registration order, into array (room for max records).  Returns 0
// with *count stored, or 5 without storing it when a max-th match turns
// up.  A free node, or an id beyond the table (with the iteration's
// assertion message), gives 0 and a count of 0.  *one_cursor (when given)
// tells that every record found has the same position at the cursor, not
// none, and the same typed positions (the commands of one keyword that
// share them), so that a caller need not look at each; false does not tell
// otherwise.  With first_only, only the first of such records is stored
// (the count is that of them all); the others differ from it in their
// command and complete flag alone.
uint32_t collect_matches(uint8_t privilege, uint32_t node_id, const cli_cmd_input_info_t *input,
                         uint32_t n, cli_cmd_match_t *array, uint32_t max, uint32_t *count,
                         bool *one_cursor = nullptr, bool first_only = false) noexcept;

// The same by the plain iteration over every command, for comparison.
uint32_t collect_matches_plain(uint8_t privilege, uint32_t node_id,
                               const cli_cmd_input_info_t *input, uint32_t n,
                               cli_cmd_match_t *array, uint32_t max, uint32_t *count) noexcept;

// Builds the index of every used node now instead of at the first line.
void build_all_node_indexes() noexcept;

// The node's index as the library builds it from the node's commands
// (nullptr without memory or for a node that is not used), not published;
// release it with free_node_index().  For comparing a pre-built index.
const node_index *build_node_index(uint32_t node_id) noexcept;
void free_node_index(const node_index *index) noexcept;

} // namespace cli::detail
