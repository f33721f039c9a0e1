// The per-node index that makes collecting the candidates of a typed line
// independent of the size of the node.
#pragma once

#include <cstdint>

#include "vx-cli/cli_match.h"

namespace cli::detail {

// Collects the commands of the node that the node match iteration reports
// for the first n words of the line (first, then next until nothing more),
// in registration order, into array (room for max records).  Returns 0
// with *count stored, or 5 without storing it when a max-th match turns
// up.  A free node, or an id beyond the table (with the iteration's
// assertion message), gives 0 and a count of 0.
uint32_t collect_matches(uint8_t privilege, uint32_t node_id, const cli_cmd_input_info_t *input,
                         uint32_t n, cli_cmd_match_t *array, uint32_t max,
                         uint32_t *count) noexcept;

// The same by the plain iteration over every command, for comparison.
uint32_t collect_matches_plain(uint8_t privilege, uint32_t node_id,
                               const cli_cmd_input_info_t *input, uint32_t n,
                               cli_cmd_match_t *array, uint32_t max, uint32_t *count) noexcept;

// Builds the index of every used node now instead of at the first line.
void build_all_node_indexes() noexcept;

} // namespace cli::detail
