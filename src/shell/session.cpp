// Host settings of one session: a session that starts logged in, and its
// own line result hook.
#include "vx-cli/cli_session.h"

#include "core/check.hpp"
#include "shell/session_list.hpp"
#include "shell/shell.hpp"
#include "term/rl_extra.hpp"
#include "vx-cli/cli_shell.h"

namespace cli::detail {

// Reports a line's result to the session's hook, if one is set. The acquire load pairs with the
// release store in cli_shell_line_result_hook_set(), so the context stored before the hook is
// visible here and can be read relaxed.
void notify_line_result(cli_shell_t *shell, const char *line, uint32_t code) noexcept {
    if (shell == nullptr || shell->rl == nullptr)
        return;
    rl_extra &extra = extra_of(shell->rl);
    cli_shell_line_result_fn hook = extra.line_hook.load(std::memory_order_acquire);
    if (hook != nullptr)
        hook(shell, line, code, extra.line_ctx.load(std::memory_order_relaxed));
}

} // namespace cli::detail

extern "C" {

uint32_t cli_shell_run(cli_shell_t *shell, uint8_t privilege, uint8_t show_logo) noexcept {
    CLI_CHECK_ARG(shell != nullptr && shell->rl != nullptr && privilege != 0, 3);
    cli::detail::session_opened(shell);
    if (show_logo != 0)
        cli::detail::print_logo(shell);
    cli_shell_set_user_pri(shell, privilege);
    cli::detail::run_logged_in(shell);
    cli::detail::session_closed(shell, false);
    return 0;
}

void cli_shell_line_result_hook_set(cli_shell_t *shell, cli_shell_line_result_fn hook,
                                    void *ctx) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr && shell->rl != nullptr);
    cli::detail::rl_extra &extra = cli::detail::extra_of(shell->rl);
    // Context first, hook second: the release store publishes both. A null hook turns the reports
    // off.
    extra.line_ctx.store(ctx, std::memory_order_relaxed);
    extra.line_hook.store(hook, std::memory_order_release);
}

} // extern "C"
