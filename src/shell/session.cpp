// Host settings of one session: a session that starts logged in, its own
// line result hook and the size of its terminal.
#include "vx-cli/cli_session.h"

#include "detail/check.hpp"
#include "detail/session_extras.hpp"
#include "detail/shell.hpp"
#include "vx-cli/cli_shell.h"

namespace cli::detail {

void notify_line_result(cli_shell_t *shell, const char *line, uint32_t code) noexcept {
    if (shell == nullptr || shell->rl == nullptr)
        return;
    session_extras &extras = extras_of(shell->rl);
    cli_shell_line_result_fn hook = extras.line_hook.load(std::memory_order_acquire);
    if (hook != nullptr)
        hook(shell, line, code, extras.line_ctx.load(std::memory_order_relaxed));
}

} // namespace cli::detail

using cli::detail::extras_of;

extern "C" {

uint32_t cli_shell_run(cli_shell_t *shell, uint8_t privilege, uint8_t show_logo) noexcept {
    CLI_CHECK_ARG(shell != nullptr && shell->rl != nullptr && privilege != 0, 3);
    if (show_logo != 0)
        cli::detail::print_logo(shell);
    cli_shell_set_user_pri(shell, privilege);
    cli::detail::run_logged_in(shell);
    return 0;
}

void cli_shell_line_result_hook_set(cli_shell_t *shell, cli_shell_line_result_fn hook,
                                    void *ctx) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr && shell->rl != nullptr);
    cli::detail::session_extras &extras = extras_of(shell->rl);
    extras.line_ctx.store(ctx, std::memory_order_relaxed);
    extras.line_hook.store(hook, std::memory_order_release);
}

void cli_shell_term_size_set(cli_shell_t *shell, uint32_t cols, uint32_t rows) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr && shell->rl != nullptr);
    cli::detail::session_extras &extras = extras_of(shell->rl);
    extras.cols.store(cols, std::memory_order_relaxed);
    extras.rows.store(rows, std::memory_order_relaxed);
}

uint32_t cli_shell_term_size_get(const cli_shell_t *shell, uint32_t *cols, uint32_t *rows) noexcept {
    CLI_CHECK_ARG(shell != nullptr && shell->rl != nullptr, 3);
    const cli::detail::session_extras &extras = extras_of(shell->rl);
    uint32_t c = extras.cols.load(std::memory_order_relaxed);
    uint32_t r = extras.rows.load(std::memory_order_relaxed);
    if (cols != nullptr)
        *cols = c;
    if (rows != nullptr)
        *rows = r;
    return c == 0 && r == 0 ? 5 : 0;
}

} // extern "C"
