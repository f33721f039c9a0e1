// The process-wide control block.  Built on the host's thread before
// sessions start; sessions only read it afterwards.
#pragma once

#include "vx-cli/cli_node.h"

namespace cli::detail {

extern cli_shell_ctrl_t g_ctrl;

} // namespace cli::detail
