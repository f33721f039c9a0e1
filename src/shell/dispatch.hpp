// Enter's internals shared with "?" and Tab.
#pragma once

#include <cstdint>

#include "vx-cli/cli_match.h"
#include "vx-cli/cli_rl.h"

namespace cli::detail {

// The line check (cli_shell_check_cmd_line) on a line the caller has
// tokenised.  On success the candidates of the whole line are left in array
// and count (a line without words collects none here): Enter, "?" and Tab
// use them instead of collecting the same candidates again.
// A failure's code goes to *outcome when given.
bool check_line(cli_rl_t *rl, cli_cmd_input_info_t *input, cli_cmd_match_t *array,
                uint32_t &count, uint32_t *outcome = nullptr) noexcept;

// The error display flag (process-wide, on at load).
bool show_error_on() noexcept;

} // namespace cli::detail
