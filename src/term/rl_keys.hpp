// The line editor's default key tables, shared by its creation and its key
// actions.
#pragma once

#include "vx-cli/cli_rl.h"

namespace cli::detail {

// Fills both key tables of a new editor: every code with
// cli_rl_key_insert, then the editing keys of each table.
void rl_bind_default_keys(cli_rl_t *rl) noexcept;

} // namespace cli::detail
