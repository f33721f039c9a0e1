// The error reports: the error display flag, the caret under a word, the
// message line, and the report of a verdict.
#include "shell/report.hpp"

#include <atomic>
#include <cstring>

#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_shell.h"

namespace {

std::atomic<uint32_t> show_error{1};

} // namespace

namespace cli::detail {

void answer_new_line(cli_rl_t *rl) noexcept { cli_print(rl->shell, "\n"); }

bool show_error_on() noexcept {
    return show_error.load(std::memory_order_relaxed) != 0;
}

void show_word_error(cli_shell_t *shell, uint32_t column, uint32_t code) noexcept {
    if (!show_error_on())
        return;
    cli_shell_show_error_mark(shell, column);
    cli_shell_show_cmd_error_info(shell, code);
}

void show_verdict(cli_rl_t *rl, const line_verdict &v, verdict_for key) noexcept {
    cli_shell_t *shell = rl->shell;
    const bool shown = show_error_on();
    switch (v.outcome) {
    case line_outcome::accepted:
    case line_outcome::empty:
        return;
    case line_outcome::runs:
        cli_rl_crlf(rl);
        return;
    case line_outcome::unknown_word:
    case line_outcome::invalid_word:
    case line_outcome::invalid_param:
        // The caret's line follows the typed one whatever the flag.
        answer_new_line(rl);
        show_word_error(shell, v.column, v.code());
        return;
    case line_outcome::masked_secret:
        // Shown whatever the flag: the command did not run, and an
        // unexplained silence would look like success.
        answer_new_line(rl);
        cli_shell_show_error_mark(shell, v.column);
        cli_print(shell, "  !Retype the password: the history keeps it masked\n\n");
        return;
    case line_outcome::bad_filter:
        // Shown whatever the flag, for the same reason: the command did not
        // run.
        cli_rl_crlf(rl);
        cli_shell_show_error_mark(shell, v.column);
        cli_print(shell, "  !%s\n\n", v.filters.error_text());
        return;
    case line_outcome::not_found:
    case line_outcome::incomplete:
    case line_outcome::ambiguous:
        if (!shown)
            return;
        if (key == verdict_for::enter)
            answer_new_line(rl);
        cli_shell_show_cmd_error_info(shell, v.code());
        return;
    }
}

} // namespace cli::detail

extern "C" {

void cli_shell_show_error_set(int32_t value) noexcept {
    show_error.store(value != 0 ? 1 : 0, std::memory_order_relaxed);
}

void cli_shell_show_error_mark(cli_shell_t *shell, uint32_t offset) noexcept {
    int width = static_cast<int>(offset + std::strlen(shell->prompt) + 1);
    cli_print(shell, "%*s\n", width, "^");
}

void cli_shell_show_cmd_error_info(cli_shell_t *shell, uint32_t code) noexcept {
    cli_print(shell, "  !%s\n\n", cli_get_error_str(code));
}

} // extern "C"
