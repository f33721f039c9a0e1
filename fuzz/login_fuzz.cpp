// Sessions that log in: the login dialogue (names, masked passwords, three
// attempts), accounts of every privilege, the user commands and the idle
// timeout, on a configuration with authentication on (the product
// configuration has none).  The built-in account "valdrex" has the password
// "valdrex-pw"; "guest" (privilege 1) has "guest-pw" and "admin"
// (privilege 3) "admin-pw".  The input is a flags byte and the keys
// (vx_fuzz::run_keys); with several sessions, failed logins are followed by
// new ones until the input ends.
#include <cstddef>
#include <cstdint>

#include "support/product.hpp"
#include "vx-cli/cli.h"

using vx_fuzz::require;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    require(cli_user_builtin_password_set("valdrex-pw") == 0);
    require(cli_init(3, 1) == 0);
    require(cli_user_add(1, "guest", "guest-pw") == 0);
    require(cli_user_add(3, "admin", "admin-pw") == 0);
    // Failed attempts are answered at once: the second's delay after each
    // would leave the fuzzer waiting rather than running.
    cli_user_login_delay_set(0);
    vx_fuzz::host_setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vx_fuzz::product_reset();
    vx_fuzz::run_keys(data, size);
    return 0;
}
