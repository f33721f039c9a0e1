// Whole sessions on the product configuration: keystroke bytes (ordinary
// characters, Enter, "?", Tab, arrows, Ctrl keys, overlong lines) into
// cli_main on memory streams, with the fake kernel driver, the fake
// register window and the session timer of support/product.hpp.
//
// The first byte chooses how the input runs:
//   bit 7     several sessions, one after another, until the input ends
//             (console_exit off), instead of one
//   bit 6     the error display off from the start
//   bits 0-5  n: the idle timeout fires before key byte (n - 1)^2 is read
//             (0: never; 1 to 63 reach from the first key to byte 3844)
// The rest, at most 4 KB, are the keys.  The end of the input ends the
// session, so no input can hang.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "detail/registry.hpp"
#include "support/product.hpp"
#include "vx-cli/cli.h"

namespace {
constexpr std::size_t kMaxKeys = 4096;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vx_fuzz::product_setup();
    vx_fuzz::product_reset();
    if (size == 0)
        return 0;
    const uint8_t opts = data[0];
    const uint8_t *keys = data + 1;
    const std::size_t n = size - 1 < kMaxKeys ? size - 1 : kMaxKeys;
    const std::size_t slot = opts & 0x3f;
    const std::size_t fire_at = slot == 0 ? SIZE_MAX : (slot - 1) * (slot - 1);
    const bool several = (opts & 0x80) != 0;
    if (opts & 0x40)
        cli_shell_show_error_set(0);

    FILE *in = vx_fuzz::key_stream(keys, n, fire_at);
    FILE *out = vx_fuzz::sink_stream();
    cli::detail::g_ctrl.console_exit = several ? 0 : 1;
    cli_main(several ? 0 : 1, in, out);
    cli::detail::g_ctrl.console_exit = 1;
    // Every session stopped its timer, or its timer fired: none outlives
    // the shell it would end.
    vx_fuzz::require(!vx_fuzz::timer_running());
    std::fclose(in);
    std::fclose(out);
    // A session that timed out prints nothing after its timeout message.
    if (!several)
        vx_fuzz::require(vx_fuzz::output_after_timeout() == 0);
    return 0;
}
