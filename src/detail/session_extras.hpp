// What the library keeps for one session beside its public records: the
// size of its terminal and its own line result hook.  The public records'
// fields are fixed, so these live behind the line editor: cli_rl_new()
// allocates the editor and its extras in one block.
#pragma once

#include <atomic>
#include <cstdint>

#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_session.h"

namespace cli::detail {

struct session_extras {
    // Written by the transport's thread while the session reads them.
    std::atomic<uint32_t> cols{0};
    std::atomic<uint32_t> rows{0};
    // Set before the session runs; the context is stored first.
    std::atomic<cli_shell_line_result_fn> line_hook{nullptr};
    std::atomic<void *> line_ctx{nullptr};
};

// A zeroed editor with its extras behind it, freed with std::free() of the
// editor (the block starts with it); NULL without memory.
cli_rl_t *new_rl_with_extras() noexcept;
// The extras of an editor made by cli_rl_new().
session_extras &extras_of(cli_rl_t *rl) noexcept;

// Tells the session's own hook, if it has one, the outcome of a line.
void notify_line_result(cli_shell_t *shell, const char *line, uint32_t code) noexcept;

} // namespace cli::detail
