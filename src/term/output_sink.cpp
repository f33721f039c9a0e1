// The terminal as the last stage of captured output.
#include "term/output_sink.hpp"

#include <climits>
#include <cstring>

#include "core/atomic_field.hpp"
#include "term/tty.hpp"
#include "vx-cli/cli_tty.h"

namespace cli::detail {

void write_to_terminal(cli_rl_t *rl, const char *text, std::size_t len) noexcept {
    if (rl == nullptr || load_acquire(rl->closed))
        return;
    // Through the terminal's own write, which stops at a failed output;
    // "%.*s" is not translated, the text already is.  It ends at a zero
    // byte, which goes out on its own.
    while (len > 0) {
        const void *zero = std::memchr(text, '\0', len);
        std::size_t run = zero != nullptr ? static_cast<std::size_t>(static_cast<const char *>(zero) - text) : len;
        if (run > INT_MAX)
            run = INT_MAX;
        if (run > 0 && tty_write(rl->tty, "%.*s", static_cast<int>(run), text) < 0)
            return;
        if (run < len && text[run] == '\0') {
            if (tty_write(rl->tty, "%c", 0) < 0)
                return;
            ++run;
        }
        text += run;
        len -= run;
    }
}

} // namespace cli::detail
