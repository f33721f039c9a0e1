// The layout of a node's candidate index: what the library builds from a
// node's commands (node_index_build.cpp), what the generator writes for the
// product's nodes as constant data (tools/catalogue_prebuilt.py), and what
// the candidate search reads (candidate_search.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cli::detail {

// The layout of an index.  The library builds one before the first search in
// a node, and the generator writes one for each of the product's nodes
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

// The zero bytes after an index's keyword text, so that the search may read
// it eight bytes at a time.
constexpr std::size_t kKeywordPad = 8;

struct node_index {
    uint32_t cmd_count;
    // Commands visible to each privilege below kIndexPrivileges, and the
    // highest privilege any command needs: a line without words matches
    // every visible command.
    uint32_t visible[kIndexPrivileges];
    uint8_t max_privilege;
    const char *keywords;       // NUL-terminated keywords, end to end, then kKeywordPad zero bytes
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

} // namespace cli::detail
