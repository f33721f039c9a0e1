// The account check of transports that authenticate on their own (an SSH
// server): name and password in, privilege out.  cli_user_valid() costs
// one digest whether the name exists, its account is locked or the
// password is wrong, so the answer's time tells nothing.
#include "core/check.hpp"
#include "vx-cli/cli_user.h"

extern "C" {

uint8_t cli_user_authenticate(const char *name, const char *password) noexcept {
    CLI_CHECK_ARG(name != nullptr && password != nullptr, 0);
    if (cli_user_valid(name, password) == 0)
        return 0;
    // Deleted in the meantime: 0, no privilege.
    return cli_user_get_perm(name);
}

} // extern "C"
