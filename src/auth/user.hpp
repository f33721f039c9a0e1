// The account table's internals, for the login dialogue and the shell's
// user commands.
#pragma once

#include <cstdint>

#include "vx-cli/cli_user.h"

namespace cli::detail {

// A clear password cut to the 32 characters that count, wiped when it goes
// out of scope.
struct password_buf {
    char text[CLI_USER_PASSWORD_MAX + 1] = {};
    explicit password_buf(const char *password = nullptr) noexcept;
    ~password_buf();
    password_buf(const password_buf &) = delete;
    password_buf &operator=(const password_buf &) = delete;
};

// A fresh salted digest of the password; false when none can be made.
bool make_digest(const char *password, char (&out)[CLI_USER_DIGEST_SIZE]) noexcept;
// True when the password matches the digest.
bool check_digest(const char *password, const char *digest) noexcept;

uint8_t authentication_on() noexcept;
// Empties the table, stores the authentication flag and adds the built-in
// account (locked while it has no password).
void accounts_reset(uint8_t auth) noexcept;
uint32_t add_user_digest(uint8_t privilege, const char *name, const char *digest) noexcept;

// The table itself, for tests and diagnostics.
cli_user_t *table_entries() noexcept;
// The most digests that have been computed at once since the last call
// (which starts the count again), for tests and diagnostics.
unsigned digests_at_once_peak() noexcept;

} // namespace cli::detail
