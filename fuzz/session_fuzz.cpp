// Whole sessions on the product configuration: keystroke bytes (ordinary
// characters, Enter, "?", Tab, arrows, Ctrl keys, overlong lines) into
// cli_main on memory streams, with the fake kernel driver, the fake
// register window and the session timer of support/product.hpp.  The input
// is a flags byte and the keys (vx_fuzz::run_keys).  The output additions
// are on, on a terminal of 6 rows: lines may end with filters after "|",
// and long output stops at "--More--", whose keys come from the same input.
// So are the usual keys (whole escape sequences, Ctrl-W, Ctrl-Z), "do" and
// the help of large nodes.
#include <cstddef>
#include <cstdint>

#include "support/product.hpp"
#include "vx-cli/cli_keys.h"
#include "vx-cli/cli_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vx_fuzz::product_setup();
    static const bool do_installed = cli_shell_do_cmd_install() == 0;
    (void)do_installed;
    vx_fuzz::product_reset();
    cli_rl_keys_enable(1);
    cli_shell_large_help_enable(1);
    cli_shell_filter_enable(1);
    cli_shell_pager_enable(1);
    vx_fuzz::run_keys(data, size, 6);
    return 0;
}
