// The numbered sessions of the process: each session that cli_main() or
// cli_shell_run() runs gets a number and an entry (transport, peer,
// account, times, node) that the host's audit trail and the list of who is
// on read.  The entry goes when the session ends, before its shell is
// deleted, so that cli_session_end() always finds a live shell while it
// holds the lock.  Nothing here prints unless a host asks for it.
#include "shell/session_list.hpp"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <type_traits>

#include "core/atomic_field.hpp"
#include "core/check.hpp"
#include "core/status.hpp"
#include "shell/shell.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_tty.h"
#include "vx-cli/cli_user.h"

using cli::detail::code;
using cli::detail::load_acquire;
using cli::detail::status;
using cli::detail::store_release;

static_assert(std::is_standard_layout_v<cli_session_info_t>);
static_assert(sizeof(cli_session_info_t) == 160);
static_assert(offsetof(cli_session_info_t, opened_at) == 16);
static_assert(offsetof(cli_session_info_t, account) == 40);
static_assert(offsetof(cli_session_info_t, transport) == 73);
static_assert(offsetof(cli_session_info_t, peer) == 89);

namespace {

constexpr std::size_t kWhyMax = 200;
const char kDefaultWhy[] = "Session ended by the administrator";

struct entry {
    cli_session_info_t info{};
    bool opened_told = false; // the host has heard CLI_SESSION_OPENED
    bool cleared = false;     // ended by cli_session_end()
};

std::mutex list_mutex;
std::map<cli_shell_t *, entry> sessions; // guarded by list_mutex
uint32_t last_number = 0;                // guarded by list_mutex

std::atomic<cli_session_event_fn> event_hook{nullptr};
std::atomic<void *> event_ctx{nullptr};

// The node and time of each line are kept once a host uses the list (any
// of the session functions below): before that, Enter costs nothing more.
std::atomic<bool> lines_kept{false};

void keep_lines() noexcept { cli::detail::session_lines_keep(); }

int64_t now_seconds() noexcept { return static_cast<int64_t>(std::time(nullptr)); }

void copy_text(char *to, std::size_t size, const char *from) noexcept {
    std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

// The shell's entry, made (and numbered) when it has none; null without
// memory.  With the lock held.
entry *entry_locked(cli_shell_t *shell) noexcept {
    auto it = sessions.find(shell);
    if (it != sessions.end())
        return &it->second;
    try {
        entry &e = sessions[shell];
        e.info.number = ++last_number;
        e.info.opened_at = now_seconds();
        e.info.node_id = cli::detail::current_node(shell);
        e.info.line_node_id = e.info.node_id;
        return &e;
    } catch (...) {
        return nullptr;
    }
}

void tell(cli_shell_t *shell, uint32_t event, const char *name) noexcept {
    if (cli_session_event_fn hook = event_hook.load(std::memory_order_acquire))
        hook(shell, event, name, event_ctx.load(std::memory_order_relaxed));
}

} // namespace

namespace cli::detail {

void session_lines_keep() noexcept { lines_kept.store(true, std::memory_order_relaxed); }

void session_opened(cli_shell_t *shell) noexcept {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(list_mutex);
        entry *e = entry_locked(shell);
        if (e != nullptr && !e->opened_told) {
            e->opened_told = true;
            first = true;
        }
    }
    if (first)
        tell(shell, CLI_SESSION_OPENED, nullptr);
}

void session_logged_in(cli_shell_t *shell) noexcept {
    char account[CLI_USER_NAME_MAX + 1] = "";
    {
        std::lock_guard<std::mutex> lock(list_mutex);
        entry *e = entry_locked(shell);
        if (e == nullptr)
            return;
        e->info.logged_in = 1;
        e->info.privilege = shell->user_pri;
        e->info.login_at = now_seconds();
        e->info.active_at = e->info.login_at;
        e->info.node_id = current_node(shell);
        std::memcpy(account, e->info.account, sizeof(account));
    }
    tell(shell, CLI_SESSION_LOGGED_IN, account);
}

void session_login_attempt(cli_shell_t *shell, const char *name, bool admitted) noexcept {
    if (admitted) {
        std::lock_guard<std::mutex> lock(list_mutex);
        if (entry *e = entry_locked(shell))
            copy_text(e->info.account, sizeof(e->info.account), name);
        return;
    }
    tell(shell, CLI_SESSION_LOGIN_FAILED, name);
}

void session_line_started(cli_shell_t *shell) noexcept {
    if (!lines_kept.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(list_mutex);
    auto it = sessions.find(shell);
    if (it == sessions.end())
        return;
    it->second.info.line_node_id = current_node(shell);
    it->second.info.active_at = now_seconds();
}

void session_line_done(cli_shell_t *shell) noexcept {
    if (!lines_kept.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(list_mutex);
    auto it = sessions.find(shell);
    if (it != sessions.end())
        it->second.info.node_id = current_node(shell);
}

void session_closed(cli_shell_t *shell, bool login_failed) noexcept {
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(list_mutex);
        auto it = sessions.find(shell);
        if (it != sessions.end()) {
            known = true;
            uint8_t reason = CLI_SESSION_END_INPUT;
            if (it->second.cleared)
                reason = CLI_SESSION_END_CLEARED;
            else if (login_failed)
                reason = CLI_SESSION_END_LOGIN_FAILED;
            else if (load_acquire(shell->timed_out) != 0)
                reason = CLI_SESSION_END_TIMEOUT;
            else if (load_acquire(shell->state) == CLI_STATE_EXIT)
                reason = CLI_SESSION_END_LOGOUT;
            it->second.info.end_reason = reason;
        }
    }
    // Told while the entry is there: the hook may read it.
    if (known)
        tell(shell, CLI_SESSION_CLOSED, nullptr);
    session_forget(shell);
}

void session_forget(cli_shell_t *shell) noexcept {
    std::lock_guard<std::mutex> lock(list_mutex);
    sessions.erase(shell);
}

} // namespace cli::detail

extern "C" {

void cli_session_event_hook_set(cli_session_event_fn hook, void *ctx) noexcept {
    keep_lines();
    event_ctx.store(ctx, std::memory_order_relaxed);
    event_hook.store(hook, std::memory_order_release);
}

uint32_t cli_session_origin_set(cli_shell_t *shell, const char *transport,
                                const char *peer) noexcept {
    keep_lines();
    CLI_CHECK_ARG(shell != nullptr && transport != nullptr, code(status::bad_argument));
    std::lock_guard<std::mutex> lock(list_mutex);
    entry *e = entry_locked(shell);
    if (e == nullptr)
        return code(status::no_memory);
    copy_text(e->info.transport, sizeof(e->info.transport), transport);
    copy_text(e->info.peer, sizeof(e->info.peer), peer);
    return 0;
}

uint32_t cli_session_account_set(cli_shell_t *shell, const char *name) noexcept {
    keep_lines();
    CLI_CHECK_ARG(shell != nullptr && name != nullptr, code(status::bad_argument));
    if (strnlen(name, CLI_USER_NAME_MAX + 1) > CLI_USER_NAME_MAX)
        return code(status::bad_argument);
    std::lock_guard<std::mutex> lock(list_mutex);
    entry *e = entry_locked(shell);
    if (e == nullptr)
        return code(status::no_memory);
    copy_text(e->info.account, sizeof(e->info.account), name);
    return 0;
}

uint32_t cli_session_info_get(cli_shell_t *shell, cli_session_info_t *info) noexcept {
    keep_lines();
    CLI_CHECK_ARG(shell != nullptr && info != nullptr, code(status::bad_argument));
    std::lock_guard<std::mutex> lock(list_mutex);
    auto it = sessions.find(shell);
    if (it == sessions.end())
        return code(status::bad_argument);
    *info = it->second.info;
    return 0;
}

uint32_t cli_session_list(cli_session_info_t *array, uint32_t max, uint32_t *count) noexcept {
    keep_lines();
    CLI_CHECK_ARG(count != nullptr && (array != nullptr || max == 0), code(status::bad_argument));
    std::lock_guard<std::mutex> lock(list_mutex);
    // By number: the map is ordered by address, so the few entries are
    // placed by an insertion into the caller's array.
    uint32_t n = 0;
    for (const auto &[shell, e] : sessions) {
        if (e.info.end_reason != CLI_SESSION_END_NONE)
            continue;
        if (n < max) {
            uint32_t at = n;
            while (at > 0 && array[at - 1].number > e.info.number) {
                array[at] = array[at - 1];
                --at;
            }
            array[at] = e.info;
        }
        ++n;
    }
    *count = n;
    return 0;
}

uint32_t cli_session_end(uint32_t number, const char *why) noexcept {
    std::lock_guard<std::mutex> lock(list_mutex);
    for (auto &[shell, e] : sessions) {
        if (e.info.number != number)
            continue;
        if (e.cleared || e.info.end_reason != CLI_SESSION_END_NONE ||
            load_acquire(shell->rl->closed) != 0 ||
            load_acquire(shell->state) == CLI_STATE_EXIT)
            return CLI_ERR_NO_RESOURCE;
        e.cleared = true;
        char text[kWhyMax + 1];
        copy_text(text, sizeof(text), why != nullptr ? why : kDefaultWhy);
        // As the idle timeout ends a session: its message, shown at once,
        // then the editor closed.  The shell stays while the lock is held.
        cli_print(shell, "\n%s\n", text);
        cli_tty_oflush(shell->rl->tty);
        store_release(shell->state, static_cast<uint8_t>(CLI_STATE_EXIT));
        store_release(shell->rl->done, uint8_t{1});
        store_release(shell->rl->closed, uint8_t{1});
        return 0;
    }
    return CLI_ERR_USER_NOT_EXIST;
}

} // extern "C"
