// Filling a transport's operation table (cli_server.h).
#pragma once

#include "vx-cli/cli_server.h"

namespace cli::detail {

// Fills the caller's table with a transport's four functions, through which it is then driven in
// the order init, accept, open, close, as in cli_console().
inline void set_server_ops(cli_server_ops_t &ops, int32_t (*init)(void),
                           uint32_t (*open)(int32_t, FILE **, FILE **),
                           void (*close)(int32_t, FILE **, FILE **),
                           int32_t (*accept)(int32_t)) noexcept {
    ops.init = init;
    ops.open = open;
    ops.close = close;
    ops.accept = accept;
}

} // namespace cli::detail
