// Secret words in the lines the editor hands back.
#pragma once

#include "vx-cli/cli_rl.h"

namespace cli::detail {

// Masks, in the line the editor is about to hand back (and so in the
// history), the words typed at secret positions of the current node's
// commands, such as a PASSWORD parameter.
void mask_secret_words(cli_rl_t *rl) noexcept;

} // namespace cli::detail
