// The terminal as the last stage of captured output.
#include "term/output_sink.hpp"

#include "core/atomic_field.hpp"
#include "term/tty.hpp"
#include "vx-cli/cli_tty.h"

namespace cli::detail {

void write_to_terminal(cli_rl_t *rl, const char *text, std::size_t len) noexcept {
    if (rl == nullptr || load_acquire(rl->closed))
        return;
    // Through the terminal's own write, which stops at a failed output;
    // the text is translated already.
    (void)tty_write_raw(rl->tty, text, len);
}

} // namespace cli::detail
