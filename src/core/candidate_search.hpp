// The search for the candidates of a typed line in a node, through the
// node's index.
#pragma once

#include <cstdint>

#include "core/node_index_layout.hpp"
#include "vx-cli/cli_match.h"

namespace cli::detail {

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
//
// index is the node's, from ensure_index(); without one (nullptr, or one
// older than the node's commands) every command is walked, with the same
// result.
uint32_t search_candidates(const node_index *index, uint8_t privilege, uint32_t node_id,
                           const cli_cmd_input_info_t *input, uint32_t n, cli_cmd_match_t *array,
                           uint32_t max, uint32_t *count, bool *one_cursor = nullptr,
                           bool first_only = false) noexcept;

// The same for a caller that searches once: ensure_index(), then the
// search.
uint32_t collect_matches(uint8_t privilege, uint32_t node_id, const cli_cmd_input_info_t *input,
                         uint32_t n, cli_cmd_match_t *array, uint32_t max, uint32_t *count,
                         bool *one_cursor = nullptr, bool first_only = false) noexcept;

// The same by the plain iteration over every command, for comparison.
uint32_t collect_matches_plain(uint8_t privilege, uint32_t node_id,
                               const cli_cmd_input_info_t *input, uint32_t n,
                               cli_cmd_match_t *array, uint32_t max, uint32_t *count) noexcept;

} // namespace cli::detail
