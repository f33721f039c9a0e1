// The login dialogue.
#include "auth/login.hpp"

#include "auth/user.hpp"
#include "vx-cli/cli_user.h"

namespace cli::detail {

bool login_dialogue(login_io &io, uint32_t attempts, uint8_t *privilege) noexcept {
    if (!authentication_on()) {
        *privilege = CLI_PRI_HIGHEST;
        return true;
    }
    uint32_t failures = 0;
    for (;;) {
        char name[CLI_USER_NAME_MAX + 1] = {};
        uint32_t got = io.ask("User:", name, CLI_USER_NAME_MAX, false);
        // A closed session answers nothing any more: the dialogue ends there,
        // also when the attempts are unlimited.
        if (got == kInputClosed)
            return false;
        if (got != 0) {
            password_buf password;
            if (io.ask("Password:", password.text, CLI_USER_PASSWORD_MAX, true) == kInputClosed)
                return false;
            if (cli_user_valid(name, password.text)) {
                *privilege = cli_user_get_perm(name);
                return true;
            }
            io.say_line("Login failed ");
            ++failures;
        }
        if (static_cast<int32_t>(failures) < static_cast<int32_t>(attempts) ||
            attempts == kUnlimitedAttempts)
            continue;
        return false;
    }
}

} // namespace cli::detail
