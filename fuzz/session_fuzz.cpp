// Whole sessions on the product configuration: keystroke bytes (ordinary
// characters, Enter, "?", Tab, arrows, Ctrl keys, overlong lines) into
// cli_main on memory streams, with the fake kernel driver, the fake
// register window and the session timer of support/product.hpp.  The input
// is a flags byte and the keys (vx_fuzz::run_keys).
#include <cstddef>
#include <cstdint>

#include "support/product.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vx_fuzz::product_setup();
    vx_fuzz::product_reset();
    vx_fuzz::run_keys(data, size);
    return 0;
}
