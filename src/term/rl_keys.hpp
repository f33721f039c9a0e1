// The line editor's default key tables, shared by its creation and its key
// actions, and the usual keys a host may add to them.
#pragma once

#include "vx-cli/cli_rl.h"

namespace cli::detail {

// Fills both key tables of a new editor: every code with
// cli_rl_key_insert, then the editing keys of each table.
void rl_bind_default_keys(cli_rl_t *rl) noexcept;

// Binds the usual keys over the default ones when the host has turned
// them on (rl_usual_keys.cpp); otherwise changes nothing.
void rl_bind_usual_keys(cli_rl_t *rl) noexcept;

} // namespace cli::detail
