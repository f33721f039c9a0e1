// Internal helpers of the template parser shared with the matchers.
#pragma once

#include <cstddef>

#include "vx-cli/cli_cmd.h"

namespace cli::detail {

// True when the text "<...>" of length n has at least two "-"-separated
// fields between its angle brackets and the first two are numbers
// (cli_is_digital).
bool range_bounds_are_digital(const char *text, std::size_t n) noexcept;

// Releases a template that was never registered (registered templates live
// for the life of the process).
void cmd_free(cli_cmd_t *cmd) noexcept;

} // namespace cli::detail
