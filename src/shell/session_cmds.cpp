// The session commands, registered only when the host asks for them
// (cli_session_cmds_install()): "show users", the running sessions of the
// process; "clear session N", which ends one; "show accounts", the names
// and privileges of the account table.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shell/session_list.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_session.h"
#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_str.h"
#include "vx-cli/cli_user.h"

namespace {

constexpr uint32_t kEnableNode = 1;
// More sessions than a host runs at once are listed as a count.
constexpr uint32_t kListMax = 256;

std::atomic<cli_session_cleared_fn> cleared_hook{nullptr};
std::atomic<void *> cleared_ctx{nullptr};

// "2027-01-01 21:30:05" in local time.
void clock_text(int64_t at, char (&out)[24]) noexcept {
    std::time_t t = static_cast<std::time_t>(at);
    struct tm parts {};
    if (at == 0 || localtime_r(&t, &parts) == nullptr ||
        std::strftime(out, sizeof(out), "%Y-%m-%d %H:%M:%S", &parts) == 0)
        std::snprintf(out, sizeof(out), "-");
}

// "01:02:03", hours without a bound.
void span_text(int64_t seconds, char (&out)[24]) noexcept {
    if (seconds < 0)
        seconds = 0;
    std::snprintf(out, sizeof(out), "%02lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
}

const char *or_dash(const char *text) noexcept { return text[0] != '\0' ? text : "-"; }

cli_err_t show_users(cli_shell_t *shell, uint32_t, char **) noexcept {
    static_assert(sizeof(cli_session_info_t) * kListMax < 64 * 1024);
    auto *list = static_cast<cli_session_info_t *>(std::calloc(kListMax, sizeof(cli_session_info_t)));
    if (list == nullptr)
        return CLI_ERR_NO_RESOURCE;
    uint32_t count = 0;
    cli_session_list(list, kListMax, &count);
    cli_session_info_t self{};
    cli_session_info_get(shell, &self);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    cli_print(shell, "    No. %-16s Pri %-9s %-24s Node %-19s Idle\n", "Account", "Transport",
              "Peer", "Logged in");
    for (uint32_t i = 0; i < count && i < kListMax; ++i) {
        const cli_session_info_t &s = list[i];
        char login[24];
        char idle[24];
        clock_text(s.login_at, login);
        span_text(s.logged_in ? now - s.active_at : now - s.opened_at, idle);
        cli_print(shell, "%c %5u %-16s %3u %-9s %-24s %4u %-19s %s\n",
                  s.number == self.number ? '*' : ' ', static_cast<unsigned>(s.number),
                  s.logged_in ? or_dash(s.account) : "(logging in)",
                  static_cast<unsigned>(s.privilege), or_dash(s.transport), or_dash(s.peer),
                  static_cast<unsigned>(s.node_id), login, idle);
    }
    if (count > kListMax)
        cli_print(shell, "  and %u more\n", static_cast<unsigned>(count - kListMax));
    std::free(list);
    return 0;
}

cli_err_t clear_session(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    if (argc < 1 || argv == nullptr || cli_param_check_range("<1-0xffffffff>", argv[0]) == 0)
        return CLI_ERR_INVALID_PARAM;
    const auto number = static_cast<uint32_t>(cli_str2num(argv[0]));
    cli_session_info_t self{};
    cli_session_info_get(shell, &self);
    char why[160];
    std::snprintf(why, sizeof(why), "Session ended by session %u (%s)",
                  static_cast<unsigned>(self.number), or_dash(self.account));
    if (cli_session_end(number, why) != 0) {
        cli_print(shell, "  No session %u is running\n", static_cast<unsigned>(number));
        return CLI_ERR_INVALID_PARAM;
    }
    if (cli_session_cleared_fn hook = cleared_hook.load(std::memory_order_acquire))
        hook(number, cleared_ctx.load(std::memory_order_relaxed));
    if (number != self.number)
        cli_print(shell, "  Session %u ended\n", static_cast<unsigned>(number));
    return 0;
}

cli_err_t show_accounts(cli_shell_t *shell, uint32_t, char **) noexcept {
    cli_print(shell, "  %-32s Privilege\n", "Account");
    for (uint32_t i = 0; i < CLI_USER_MAX; ++i) {
        cli_user_t user{};
        if (cli_user_entry_get(i, &user) == 0)
            cli_print(shell, "  %-32s %u\n", user.name, static_cast<unsigned>(user.privilege));
        explicit_bzero(&user, sizeof(user));
    }
    return 0;
}

const cli_cmd_entry_t kShowUsers = {show_users, "show users",
                                    "Show running system information\nThe sessions logged in\n"};
const cli_cmd_entry_t kClearSession = {
    clear_session, "clear session <1-0xffffffff>",
    "Reset functions\nEnd a session\nThe session's number (show users)\n"};
const cli_cmd_entry_t kShowAccounts = {show_accounts, "show accounts",
                                       "Show running system information\nThe user accounts\n"};

} // namespace

extern "C" {

uint32_t cli_session_cmds_install(void) noexcept {
    cli::detail::session_lines_keep();
    struct placement {
        uint8_t privilege;
        uint32_t node;
        const cli_cmd_entry_t *entry;
    };
    const placement all[] = {
        {CLI_PRI_NORMAL, kEnableNode, &kShowUsers},
        {CLI_PRI_HIGHEST, kEnableNode, &kClearSession}, {CLI_PRI_HIGHEST, kEnableNode, &kShowAccounts},
    };
    for (const placement &p : all)
        if (uint32_t rc = cli_install_pri_cmd(p.privilege, p.node, p.entry); rc != 0)
            return rc;
    return 0;
}

void cli_session_cleared_hook_set(cli_session_cleared_fn hook, void *ctx) noexcept {
    cleared_ctx.store(ctx, std::memory_order_relaxed);
    cleared_hook.store(hook, std::memory_order_release);
}

} // extern "C"
