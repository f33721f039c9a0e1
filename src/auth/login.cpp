// The login dialogue.
#include "auth/login.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "auth/user.hpp"
#include "vx-cli/cli_user.h"

namespace cli::detail {
namespace {

constexpr uint32_t kDefaultFailureDelayMs = 1000;

std::atomic<uint32_t> failure_delay_ms{kDefaultFailureDelayMs};

// Before a failure is answered: a client that guesses, also one that
// closes the connection as soon as it has sent a password, makes at most
// one guess per delay on each connection.
void pause_after_failure() noexcept {
    uint32_t ms = failure_delay_ms.load(std::memory_order_relaxed);
    if (ms == 0)
        return;
    try {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } catch (...) {
    }
}

} // namespace

bool login_dialogue(login_io &io, uint32_t attempts, uint8_t *privilege) noexcept {
    if (!authentication_on()) {
        *privilege = CLI_PRI_HIGHEST;
        return true;
    }
    uint32_t failures = 0;
    for (;;) {
        // Room for one character more than a name may have: a longer name
        // stays too long, and fails like an unknown one, instead of being
        // cut to the name of an account.
        char name[CLI_USER_NAME_MAX + 2] = {};
        uint32_t got = io.ask("User:", name, CLI_USER_NAME_MAX + 1, false);
        // A closed session answers nothing any more: the dialogue ends there,
        // also when the attempts are unlimited.
        if (got == kInputClosed)
            return false;
        if (got != 0) {
            password_buf password;
            if (io.ask("Password:", password.text, CLI_USER_PASSWORD_MAX, true) == kInputClosed)
                return false;
            // One digest whether or not the name exists: the time to the
            // answer tells nothing about the name.
            bool admitted = cli_user_valid(name, password.text) != 0;
            io.attempted(name, admitted);
            if (admitted) {
                *privilege = cli_user_get_perm(name);
                return true;
            }
            pause_after_failure();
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

extern "C" {

void cli_user_login_delay_set(uint32_t ms) noexcept {
    cli::detail::failure_delay_ms.store(ms, std::memory_order_relaxed);
}

} // extern "C"
