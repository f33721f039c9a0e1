// Ctrl-Z: out of the configuration nodes at once, as "end" does, bound in
// new shells when the host has turned the usual keys on (cli_keys.h).
#include "shell/end_key.hpp"

#include "core/additions.hpp"
#include "core/status.hpp"
#include "shell/config_node.hpp"
#include "shell/shell.hpp"
#include "vx-cli/cli_builtin.h"
#include "vx-cli/cli_rl.h"

namespace {

constexpr int32_t kCtrlZ = 26;

// The typed text stays on the screen and is not run, as with Ctrl-C; the
// read then hands back the empty line, and the next read shows the root's
// prompt on a new line.
uint32_t key_end(cli_rl_t *rl, int32_t key) noexcept {
    if (rl == nullptr || rl->shell == nullptr ||
        cli::detail::is_exec_node(cli::detail::current_node(rl->shell)))
        return cli::detail::code(cli::detail::status::not_possible);
    // The line goes first: once the read is done the editor no longer
    // writes the prompt that leaving the nodes replaces.
    if (uint32_t rc = cli_rl_key_cancel(rl, key); rc != 0)
        return rc;
    while (cli_exit_node(rl->shell) == 0) {
    }
    return 0;
}

} // namespace

namespace cli::detail {

void bind_end_key(cli_rl_t *rl) noexcept {
    if (keys_on())
        cli_rl_bind_key(rl, kCtrlZ, key_end);
}

} // namespace cli::detail
