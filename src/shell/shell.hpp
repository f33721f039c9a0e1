// What the shell's files know of a session besides its public record.
#pragma once

#include <cstdint>

#include "vx-cli/cli_shell.h"

namespace cli::detail {

// The node of the session's current level.
inline uint32_t current_node(const cli_shell_t *shell) noexcept {
    return shell->node_id[shell->depth];
}

} // namespace cli::detail
