// "?" and Tab after the "|" of a line's filters (the command's words
// before it have passed the line check): the filters' names, the regular
// expression, or the end of the line and a further "|".
#pragma once

#include <cstdint>

#include "core/parsed_line.hpp"
#include "vx-cli/cli_rl.h"

namespace cli::detail {

// Lists (and with complete, completes) at the cursor of a line split at its
// filters, whose words begin at offset base of the typed line (after "do ").
// Returns 0.
uint32_t filter_help(cli_rl_t *rl, const parsed_line &line, uint8_t complete,
                     uint32_t base = 0) noexcept;

} // namespace cli::detail
