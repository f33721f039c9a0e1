// The account table: up to 10 accounts, each with a privilege and a salted
// one-way digest of its password (crypt format, the library's preferred
// method).  Clear passwords live only in the buffers of the operation that
// checks or sets them and are wiped before those buffers are released.
//
// Checking a password always costs one digest of the method and cost of
// the accounts, also for a name that does not exist, is too long or whose
// account is locked; and only a few digests are computed at once, so that
// many clients guessing together cannot take every processor.  The digest
// functions come from libcrypt, loaded at the first digest
// (digest_library.hpp); without it no password matches.
#include <crypt.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "auth/digest_library.hpp"
#include "auth/user.hpp"
#include "core/check.hpp"
#include "core/status.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_user.h"

using cli::detail::code;
using cli::detail::status;

namespace cli::detail {
namespace {

// The table is changed by sessions of the highest privilege while other
// sessions log in: every access holds this lock.  Digests are computed
// outside it, so a slow hash never holds up another session.
std::mutex table_mutex;
cli_user_t table[CLI_USER_MAX];
uint8_t auth_flag = 1;

// The digests computed at once, process-wide; the others wait their turn.
constexpr unsigned kDigestsAtOnce = 2;
std::mutex digest_mutex;
std::condition_variable digest_freed;
unsigned digests_running = 0;
unsigned digests_peak = 0;

// The host's change hook (cli_user_change_hook_set()): told after every
// change of the table, outside its lock.
std::atomic<cli_user_change_fn> change_hook{nullptr};
std::atomic<void *> change_ctx{nullptr};

void tell_change() noexcept {
    if (cli_user_change_fn hook = change_hook.load(std::memory_order_acquire))
        hook(change_ctx.load(std::memory_order_relaxed));
}

class digest_slot {
  public:
    digest_slot() noexcept {
        std::unique_lock<std::mutex> lock(digest_mutex);
        digest_freed.wait(lock, [] { return digests_running < kDigestsAtOnce; });
        ++digests_running;
        digests_peak = std::max(digests_peak, digests_running);
    }
    ~digest_slot() {
        {
            std::lock_guard<std::mutex> lock(digest_mutex);
            --digests_running;
        }
        digest_freed.notify_one();
    }
    digest_slot(const digest_slot &) = delete;
    digest_slot &operator=(const digest_slot &) = delete;
};

// crypt_rn() of the password (its first 32 characters) with the setting (a
// salt, or a whole digest), in its turn; the digest, or nullptr (also
// without libcrypt).
char *digest_with(const char *password, const char *setting, struct crypt_data &data) noexcept {
    password_buf pw(password);
    std::memset(&data, 0, sizeof(data));
    const crypt_functions *crypt = crypt_library();
    if (crypt == nullptr)
        return nullptr;
    digest_slot slot;
    return crypt->rn(pw.text, setting, &data, sizeof(data));
}

// A fresh setting (salt) of the default method at its default cost.
bool fresh_setting(char *out, int size) noexcept {
    const crypt_functions *crypt = crypt_library();
    return crypt != nullptr && crypt->gensalt_rn(nullptr, 0, nullptr, 0, out, size) != nullptr;
}

struct builtin_account {
    char name[CLI_USER_NAME_MAX + 1] = "valdrex";
    // Empty: no password configured, the account is locked.
    char digest[CLI_USER_DIGEST_SIZE] = "";
} builtin;

bool name_usable(const char *name) noexcept {
    std::size_t len = strnlen(name, CLI_USER_NAME_MAX + 1);
    return len > 0 && len <= CLI_USER_NAME_MAX;
}

cli_user_t *find_locked(const char *name) noexcept {
    if (!name_usable(name))
        return nullptr;
    for (cli_user_t &user : table)
        if (user.used && std::strcmp(user.name, name) == 0)
            return &user;
    return nullptr;
}

// A digest of a method libcrypt knows.  Without libcrypt only its form is
// checked, so that the accounts a host has stored are kept as they are
// (none of them can log in: no digest can be computed to compare).
bool digest_usable(const char *digest) noexcept {
    std::size_t len = strnlen(digest, CLI_USER_DIGEST_SIZE);
    if (len == 0 || len >= CLI_USER_DIGEST_SIZE || digest[0] != '$')
        return false;
    const crypt_functions *crypt = crypt_library();
    return crypt == nullptr || crypt->checksalt(digest) == CRYPT_SALT_OK;
}

// Equal digests, in time that does not depend on where they differ.
bool same_digest(const char *a, const char *b) noexcept {
    unsigned char diff = 0;
    for (std::size_t i = 0; i < CLI_USER_DIGEST_SIZE; ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
        if (a[i] == '\0' || b[i] == '\0') {
            diff |= static_cast<unsigned char>(a[i] ^ b[i]);
            break;
        }
    }
    return diff == 0;
}

} // namespace

password_buf::password_buf(const char *password) noexcept {
    if (password != nullptr)
        std::strncpy(text, password, CLI_USER_PASSWORD_MAX);
}

password_buf::~password_buf() { explicit_bzero(text, sizeof(text)); }

bool make_digest(const char *password, char (&out)[CLI_USER_DIGEST_SIZE]) noexcept {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!fresh_setting(salt, sizeof(salt)))
        return false;
    struct crypt_data data;
    char *hash = digest_with(password, salt, data);
    bool ok = hash != nullptr && hash[0] == '$' && std::strlen(hash) < CLI_USER_DIGEST_SIZE;
    if (ok)
        std::strcpy(out, hash);
    explicit_bzero(&data, sizeof(data));
    return ok;
}

bool check_digest(const char *password, const char *digest) noexcept {
    if (!digest_usable(digest))
        return false; // a locked or broken entry admits nobody
    struct crypt_data data;
    char *hash = digest_with(password, digest, data);
    bool ok = hash != nullptr && hash[0] == '$' && same_digest(hash, digest);
    explicit_bzero(&data, sizeof(data));
    return ok;
}

uint8_t authentication_on() noexcept {
    std::lock_guard<std::mutex> lock(table_mutex);
    return auth_flag;
}

uint32_t add_user_digest(uint8_t privilege, const char *name, const char *digest) noexcept {
    if (!name_usable(name))
        return 1;
    std::lock_guard<std::mutex> lock(table_mutex);
    if (find_locked(name) != nullptr)
        return CLI_ERR_USER_EXIST;
    for (cli_user_t &user : table) {
        if (user.used)
            continue;
        std::memset(&user, 0, sizeof(user));
        user.used = 1;
        user.privilege = privilege;
        std::strncpy(user.name, name, CLI_USER_NAME_MAX);
        std::strncpy(user.password_digest, digest, CLI_USER_DIGEST_SIZE - 1);
        return 0;
    }
    return CLI_ERR_USER_FULL;
}

bool copy_digest(const char *name, char (&out)[CLI_USER_DIGEST_SIZE]) noexcept {
    std::lock_guard<std::mutex> lock(table_mutex);
    const cli_user_t *user = find_locked(name);
    if (user == nullptr)
        return false;
    std::memcpy(out, user->password_digest, sizeof(out));
    return true;
}

void accounts_reset(uint8_t auth) noexcept {
    char name[CLI_USER_NAME_MAX + 1];
    char digest[CLI_USER_DIGEST_SIZE];
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        explicit_bzero(table, sizeof(table));
        auth_flag = auth;
        std::memcpy(name, builtin.name, sizeof(name));
        std::memcpy(digest, builtin.digest, sizeof(digest));
    }
    // Without a configured password the account exists but is locked: its
    // empty digest matches no password.
    add_user_digest(CLI_PRI_HIGHEST, name, digest);
}

cli_user_t *table_entries() noexcept { return table; }

unsigned digests_at_once_peak() noexcept {
    std::lock_guard<std::mutex> lock(digest_mutex);
    unsigned peak = digests_peak;
    digests_peak = digests_running;
    return peak;
}

namespace {

// What an unknown name's password is digested with: the digest of the first
// account that has one (the built-in account's, unless it was deleted), so
// that it costs what the password of a known name costs; without any, a
// fresh setting of the default method.
bool decoy_setting(char (&out)[CLI_USER_DIGEST_SIZE]) noexcept {
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        for (const cli_user_t &user : table) {
            if (user.used && digest_usable(user.password_digest)) {
                std::memcpy(out, user.password_digest, sizeof(out));
                return true;
            }
        }
    }
    return fresh_setting(out, sizeof(out));
}

} // namespace

} // namespace cli::detail

using namespace cli::detail;

extern "C" {

uint32_t cli_user_builtin_name_set(const char *name) noexcept {
    CLI_CHECK_ARG(name != nullptr, code(status::bad_argument));
    if (!name_usable(name))
        return code(status::bad_argument);
    std::lock_guard<std::mutex> lock(table_mutex);
    std::memset(builtin.name, 0, sizeof(builtin.name));
    std::strncpy(builtin.name, name, CLI_USER_NAME_MAX);
    return 0;
}

uint32_t cli_user_builtin_password_set(const char *password) noexcept {
    CLI_CHECK_ARG(password != nullptr, code(status::bad_argument));
    char digest[CLI_USER_DIGEST_SIZE] = {};
    if (!make_digest(password, digest))
        return code(status::bad_argument);
    std::lock_guard<std::mutex> lock(table_mutex);
    std::memcpy(builtin.digest, digest, sizeof(digest));
    return 0;
}

uint32_t cli_user_builtin_digest_set(const char *digest) noexcept {
    CLI_CHECK_ARG(digest != nullptr, code(status::bad_argument));
    if (!digest_usable(digest))
        return code(status::bad_argument);
    std::lock_guard<std::mutex> lock(table_mutex);
    std::memset(builtin.digest, 0, sizeof(builtin.digest));
    std::strncpy(builtin.digest, digest, CLI_USER_DIGEST_SIZE - 1);
    return 0;
}

uint32_t cli_user_exist(const char *name) noexcept {
    CLI_CHECK_ARG(name != nullptr, 0);
    std::lock_guard<std::mutex> lock(table_mutex);
    return find_locked(name) != nullptr ? 1 : 0;
}

uint32_t cli_user_add(uint8_t privilege, const char *name, const char *password) noexcept {
    CLI_CHECK_ARG(name != nullptr && password != nullptr, 1);
    if (!name_usable(name))
        return 1;
    if (cli_user_exist(name))
        return CLI_ERR_USER_EXIST;
    char digest[CLI_USER_DIGEST_SIZE] = {};
    if (!make_digest(password, digest))
        return CLI_ERR_NO_RESOURCE;
    uint32_t rc = add_user_digest(privilege, name, digest);
    if (rc == 0)
        tell_change();
    return rc;
}

uint32_t cli_user_del(const char *name) noexcept {
    CLI_CHECK_ARG(name != nullptr, CLI_ERR_USER_NOT_EXIST);
    uint32_t rc = CLI_ERR_USER_NOT_EXIST;
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        for (cli_user_t *user = find_locked(name); user != nullptr; user = find_locked(name)) {
            explicit_bzero(user, sizeof(*user));
            rc = 0;
        }
    }
    if (rc == 0)
        tell_change();
    return rc;
}

uint32_t cli_user_valid(const char *name, const char *password) noexcept {
    CLI_CHECK_ARG(name != nullptr && password != nullptr, 0);
    char digest[CLI_USER_DIGEST_SIZE];
    if (copy_digest(name, digest) && digest_usable(digest))
        return check_digest(password, digest) ? 1 : 0;
    // No such name (or one too long), or a locked account: the same digest
    // is computed all the same, and its result thrown away.
    if (decoy_setting(digest)) {
        struct crypt_data data;
        digest_with(password, digest, data);
        explicit_bzero(&data, sizeof(data));
    }
    return 0;
}

uint8_t cli_user_get_perm(const char *name) noexcept {
    CLI_CHECK_ARG(name != nullptr, 0);
    std::lock_guard<std::mutex> lock(table_mutex);
    const cli_user_t *user = find_locked(name);
    return user != nullptr ? user->privilege : 0;
}

uint32_t cli_user_passwd_reset(const char *name, const char *new_password) noexcept {
    CLI_CHECK_ARG(name != nullptr && new_password != nullptr, CLI_ERR_USER_NOT_EXIST);
    if (!cli_user_exist(name))
        return CLI_ERR_USER_NOT_EXIST;
    char digest[CLI_USER_DIGEST_SIZE] = {};
    if (!make_digest(new_password, digest))
        return CLI_ERR_NO_RESOURCE;
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        cli_user_t *user = find_locked(name);
        if (user == nullptr)
            return CLI_ERR_USER_NOT_EXIST;
        std::memcpy(user->password_digest, digest, sizeof(digest));
    }
    tell_change();
    return 0;
}

uint32_t cli_user_passwd_modify(const char *name, const char *old_password,
                                const char *new_password) noexcept {
    CLI_CHECK_ARG(name != nullptr && old_password != nullptr && new_password != nullptr,
                  CLI_ERR_USER_NOT_EXIST);
    if (!cli_user_exist(name))
        return CLI_ERR_USER_NOT_EXIST;
    if (!cli_user_valid(name, old_password))
        return CLI_ERR_USER_PASSWORD;
    return cli_user_passwd_reset(name, new_password);
}

uint32_t cli_user_add_digest(uint8_t privilege, const char *name, const char *digest) noexcept {
    CLI_CHECK_ARG(name != nullptr && digest != nullptr, code(status::bad_argument));
    if (!name_usable(name) || !digest_usable(digest) || privilege < CLI_PRI_NORMAL ||
        privilege > CLI_PRI_HIGHEST)
        return code(status::bad_argument);
    uint32_t rc = add_user_digest(privilege, name, digest);
    if (rc == 0)
        tell_change();
    return rc;
}

uint32_t cli_user_entry_get(uint32_t index, cli_user_t *entry) noexcept {
    CLI_CHECK_ARG(entry != nullptr, code(status::bad_argument));
    if (index >= CLI_USER_MAX)
        return code(status::bad_argument);
    std::lock_guard<std::mutex> lock(table_mutex);
    if (!table[index].used)
        return CLI_ERR_USER_NOT_EXIST;
    std::memcpy(entry, &table[index], sizeof(*entry));
    return 0;
}

uint32_t cli_user_builtin_name_get(char *name, uint32_t size) noexcept {
    CLI_CHECK_ARG(name != nullptr && size > CLI_USER_NAME_MAX, code(status::bad_argument));
    std::lock_guard<std::mutex> lock(table_mutex);
    std::memcpy(name, builtin.name, CLI_USER_NAME_MAX + 1);
    return 0;
}

void cli_user_change_hook_set(cli_user_change_fn hook, void *ctx) noexcept {
    change_ctx.store(ctx, std::memory_order_relaxed);
    change_hook.store(hook, std::memory_order_release);
}

} // extern "C"
