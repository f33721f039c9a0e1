// Ctrl-Z as "end", one of the usual keys a host may turn on.
#pragma once

#include "vx-cli/cli_rl.h"

namespace cli::detail {

// Binds Ctrl-Z in a new shell's editor when the usual keys are on.
void bind_end_key(cli_rl_t *rl) noexcept;

} // namespace cli::detail
