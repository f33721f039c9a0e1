// "do COMMAND ...": a command of the exec level run from a configuration
// node, as if typed there.  Registered only when the host asks for it
// (cli_keys.h).  A typed "do" line is decided in the exec-level node the
// session came from, by Enter (shell/dispatch.cpp) and by "?" and Tab
// (shell/help.cpp), through line_target(): its caret, secrets and filters
// are those of the words as typed after "do".  The registered "do COMMAND"
// shows in the node's help and "list"; "do" alone is incomplete.
#include <cstdio>
#include <memory>
#include <new>

#include "core/chars.hpp"
#include "core/node.hpp"
#include "core/parsed_line.hpp"
#include "core/vector_view.hpp"
#include "core/verdict.hpp"
#include "shell/config_node.hpp"
#include "shell/shell.hpp"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_keys.h"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_shell.h"

namespace {

using cli::detail::line_outcome;
using cli::detail::line_verdict;

constexpr uint8_t kEveryPrivilege = 1;

// The handler runs only for a caller that calls it with its words (a typed
// "do" line goes to the exec-level node before any handler): the command
// is decided and run in that node.
cli_err_t run_do(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    if (shell == nullptr || argc == 0 || argv == nullptr || argv[0] == nullptr)
        return static_cast<cli_err_t>(CLI_ERR_INCOMPLETE);
    cli::detail::parsed_line line(argv[0]);
    std::unique_ptr<line_verdict> v(new (std::nothrow) line_verdict);
    if (!line.ok() || v == nullptr)
        return static_cast<cli_err_t>(CLI_ERR_NO_RESOURCE);
    cli::detail::decide_line(line, cli::detail::exec_node_below(shell), shell->user_pri,
                             cli::detail::verdict_for::enter, *v);
    if (v->outcome != line_outcome::runs)
        return static_cast<cli_err_t>(v->outcome == line_outcome::empty
                                          ? static_cast<uint32_t>(CLI_ERR_INCOMPLETE)
                                          : v->code());
    const cli::detail::target_scope in_target(shell, {cli::detail::exec_node_below(shell), 1});
    return v->cmd->handler != nullptr ? v->cmd->handler(shell, v->argc, v->argv)
                                      : static_cast<cli_err_t>(CLI_ERR_BAD_COMMAND);
}

const cli_cmd_entry_t kDo = {run_do, "do COMMAND",
                             "Run a command of the exec level\nThe command and its words\n"};

// "do" is registered in the node (a node table built afresh has none).
bool has_do(uint32_t id) noexcept {
    const cli_node_t *node = cli::detail::used_node(id);
    if (node == nullptr)
        return false;
    for (const cli_cmd_t *cmd : cli::detail::cmds_of(*node))
        if (cmd->handler == run_do)
            return true;
    return false;
}

} // namespace

namespace cli::detail {

line_target target_of(const cli_shell_t *shell, const char *line) noexcept {
    const line_target here{current_node(shell), 0};
    if (line == nullptr || is_exec_node(current_node(shell)))
        return here;
    std::size_t at = 0;
    while (is_c_space(line[at]))
        ++at;
    if ((line[at] != 'd' && line[at] != 'D') || (line[at + 1] != 'o' && line[at + 1] != 'O') ||
        !is_c_space(line[at + 2]))
        return here;
    if (!has_do(current_node(shell)))
        return here;
    at += 2;
    while (is_c_space(line[at]))
        ++at;
    return line_target{exec_node_below(shell), static_cast<uint32_t>(at)};
}

} // namespace cli::detail

extern "C" {

uint32_t cli_shell_do_cmd_install(void) noexcept {
    for (uint32_t id = 0; id < cli::detail::g_node_count; ++id) {
        if (cli::detail::used_node(id) == nullptr || cli::detail::is_exec_node(id))
            continue;
        if (uint32_t rc = cli_install_pri_cmd(kEveryPrivilege, id, &kDo); rc != 0)
            return rc;
    }
    return 0;
}

} // extern "C"
