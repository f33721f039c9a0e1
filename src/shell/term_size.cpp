// The size of a session's terminal, as its transport or host tells it, and
// the pager's switch.
#include "core/additions.hpp"
#include "core/check.hpp"
#include "core/status.hpp"
#include "term/rl_extra.hpp"
#include "vx-cli/cli_output.h"
#include "vx-cli/cli_shell.h"

using cli::detail::code;
using cli::detail::status;

extern "C" {

// Takes no session, so the call names no shell; any nonzero value counts as on.
void cli_shell_pager_enable(uint8_t on) noexcept {
    cli::detail::set_pager_on(on != 0);
}

// The size is passed on as given, zeros included; only a null shell or a shell without its editor
// is refused.
uint32_t cli_shell_term_size_set(cli_shell_t *shell, uint16_t cols, uint16_t rows) noexcept {
    CLI_CHECK_ARG(shell != nullptr && shell->rl != nullptr, code(status::bad_argument));
    cli::detail::tell_size(shell->rl, cols, rows);
    return 0;
}

uint32_t cli_shell_term_size_get(const cli_shell_t *shell, uint16_t *cols, uint16_t *rows) noexcept {
    CLI_CHECK_ARG(shell != nullptr && shell->rl != nullptr && cols != nullptr && rows != nullptr,
                  code(status::bad_argument));
    // Both numbers come from one reading, taken after all pointers have passed, so a refused call
    // leaves the caller's variables untouched.
    const cli::detail::screen s = cli::detail::screen_of(shell->rl);
    *cols = static_cast<uint16_t>(s.cols);
    *rows = static_cast<uint16_t>(s.rows);
    return 0;
}

} // extern "C"
