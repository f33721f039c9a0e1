// The configuration nodes, where "do" and Ctrl-Z act: every node but the
// root node and node 1 ("enable"), the exec levels a session passes
// through on its way to them.
#pragma once

#include <cstdint>

#include "core/ctrl.hpp"
#include "shell/shell.hpp"
#include "vx-cli/cli_shell.h"

namespace cli::detail {

constexpr uint32_t kEnableNode = 1;

inline bool is_exec_node(uint32_t id) noexcept {
    return id == g_ctrl.root_node_id || id == kEnableNode;
}

// The exec-level node below the session's current level: the deepest level
// of its stack that is one; the root's when none is.
inline uint32_t exec_node_below(const cli_shell_t *shell) noexcept {
    for (uint32_t level = shell->depth; level > 0; --level)
        if (is_exec_node(shell->node_id[level - 1]))
            return shell->node_id[level - 1];
    return shell->node_id[0];
}

// Where a typed line is decided: the words from base on, in node.  A "do"
// line of a configuration node (with "do" installed) goes to the
// exec-level node below, from the word after "do"; any other line is the
// current node's, whole.
struct line_target {
    uint32_t node;
    uint32_t base;
};
line_target target_of(const cli_shell_t *shell, const char *line) noexcept;

// While the command of a "do" line runs, the session's current level is
// in the exec-level node, as if the line were typed there ("do list"
// lists that node); the level's own node comes back afterwards.
class target_scope {
  public:
    target_scope(cli_shell_t *shell, const line_target &at) noexcept
        : shell_(at.base > 0 ? shell : nullptr), depth_(shell->depth),
          saved_(shell->node_id[shell->depth]) {
        if (shell_ != nullptr)
            shell_->node_id[depth_] = at.node;
    }
    ~target_scope() {
        if (shell_ != nullptr)
            shell_->node_id[depth_] = saved_;
    }
    target_scope(const target_scope &) = delete;
    target_scope &operator=(const target_scope &) = delete;

  private:
    cli_shell_t *shell_;
    uint32_t depth_;
    uint32_t saved_;
};

} // namespace cli::detail
