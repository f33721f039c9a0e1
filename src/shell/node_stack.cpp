// The session's node stack: entering and leaving nodes, and adding nodes
// (each with the built-in commands of its kind).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/check.hpp"
#include "core/ctrl.hpp"
#include "core/status.hpp"
#include "shell/builtins.hpp"
#include "vx-cli/cli_builtin.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_str.h"

using cli::detail::code;
using cli::detail::status;

namespace {
// Both text buffers of cli_enter_node() have this size, so a level's text is cut at 255 characters
// plus the terminator.
constexpr std::size_t kPromptText = 256;
}

extern "C" {

// Pushes one level. The shell is changed only after the copy of the text exists, so a failed call
// leaves the stack and the prompt as they were.
uint32_t cli_enter_node(cli_shell_t *shell, uint32_t node_id, const char *fmt, ...) noexcept {
    CLI_CHECK_ARG(shell != nullptr && fmt != nullptr, code(status::bad_argument));
    // The new level is stored at depth + 1, which may be at most CLI_NODE_STACK_MAX - 1.
    if (shell->depth + 1 > CLI_NODE_STACK_MAX - 1)
        return code(status::not_possible);
    char text[kPromptText];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);

    char joined[kPromptText];
    const char *level_text = text;
    // A format that begins with "-" extends the text of the current level.
    if (fmt[0] == '-') {
        // With "cfg" as the current text, the format "-%s" given "eth0" makes "cfg-eth0". The dash
        // is looked for in the format, so one that comes from an argument does not extend
        // anything.
        std::snprintf(joined, sizeof(joined), "%s%s", shell->node_prompt[shell->depth], text);
        level_text = joined;
    }
    // The stack owns this copy: cli_exit_node() frees it, or cli_shell_delete() for levels still
    // open.
    char *copy = cli_strdup(level_text);
    if (copy == nullptr)
        return code(status::not_possible);
    shell->depth++;
    shell->node_id[shell->depth] = node_id;
    shell->node_prompt[shell->depth] = copy;
    cli_set_prompt(shell, copy);
    return 0;
}

uint32_t cli_exit_node(cli_shell_t *shell) noexcept {
    CLI_CHECK_ARG(shell != nullptr, code(status::bad_argument));
    // Level 0 is the root, set up with the session, and is never left.
    if (shell->depth == 0)
        return code(status::not_possible);
    std::free(shell->node_prompt[shell->depth]);
    // cli_shell_delete() frees slots up to depth only; clearing the slot keeps no stale pointer
    // above it.
    shell->node_prompt[shell->depth] = nullptr;
    shell->depth--;
    // Runs after depth is lowered, because cli_set_prompt() reads depth: empty text gives ">" at
    // level 0 and "#" deeper.
    cli_set_prompt(shell, shell->node_prompt[shell->depth]);
    return 0;
}

uint32_t cli_add_root_node(uint32_t id) noexcept {
    if (cli_node_add(id, 0, 0) == 0) {
        // A session copies this id into its level 0 when it is set up, so sessions already running
        // keep the root they started with.
        cli::detail::g_ctrl.root_node_id = id;
        cli_install_root_builtin_cmd(id);
    }
    return 0;
}

uint32_t cli_add_node(uint32_t id) noexcept {
    if (cli_node_add(id, 0, 0) == 0)
        cli_install_builtin_cmd(id);
    return 0;
}

} // extern "C"
