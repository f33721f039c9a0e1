// The account check of transports that authenticate on their own (an SSH
// server): name and password in, privilege out, at the same cost whether
// the name exists, its account is locked or the password is wrong.
#include <mutex>

#include "detail/auth.hpp"
#include "detail/check.hpp"
#include "vx-cli/cli_user.h"

namespace {

// A digest of a password nobody knows, made once with the method and cost
// of the library's own digests: a name without a usable digest is checked
// against it, so that the answer takes as long as for a real account.
const char *stand_in_digest() noexcept {
    static char digest[CLI_USER_DIGEST_SIZE] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        if (!cli::detail::make_digest("stand-in: no account has this password", digest))
            digest[0] = '\0';
    });
    return digest;
}

} // namespace

extern "C" {

uint8_t cli_user_authenticate(const char *name, const char *password) noexcept {
    CLI_CHECK_ARG(name != nullptr && password != nullptr, 0);
    char digest[CLI_USER_DIGEST_SIZE] = {};
    bool known = cli::detail::copy_digest(name, digest);
    bool usable = known && digest[0] == '$';
    bool match = cli::detail::check_digest(password, usable ? digest : stand_in_digest());
    if (!usable || !match)
        return 0;
    // Deleted in the meantime: 0, no privilege.
    return cli_user_get_perm(name);
}

} // extern "C"
