// The session: creation, the main loop, the prompt, printing and input for
// handlers, the context slots, the idle timer, and the process-wide
// settings that sessions read.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/alloc.hpp"
#include "core/atomic_field.hpp"
#include "core/check.hpp"
#include "core/ctrl.hpp"
#include "core/status.hpp"
#include "shell/end_key.hpp"
#include "shell/session_list.hpp"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_help.h"
#include "vx-cli/cli_history.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_str.h"
#include "vx-cli/cli_tty.h"
#include "vx-cli/cli_user.h"

using cli::detail::code;
using cli::detail::status;

using cli::detail::g_ctrl;
using cli::detail::load_acquire;
using cli::detail::store_release;

namespace {

constexpr const char *kDefaultHostname = "Valdrex";
constexpr uint32_t kUnsetContext = 0xFFFFFFFFu;
constexpr std::size_t kPromptSize = 256;

const char kBanner[] =
    "\r\n"
    " __     __    _     _                \r\n"
    " \\ \\   / /_ _| | __| |_ __ _____  __ \r\n"
    "  \\ \\ / / _` | |/ _` | '__/ _ \\ \\/ / \r\n"
    "   \\ V / (_| | | (_| | | |  __/>  <  \r\n"
    "    \\_/ \\__,_|_|\\__,_|_|  \\___/_/\\_\\ \r\n"
    "\r\n"
    "\r\n";

// The host name and the logo are replaced by the setters while sessions may
// be starting on other threads: both are read and written under this lock,
// and sessions work on copies.
std::mutex settings_mutex;

char *copy_setting(const char *text, uint32_t len) noexcept {
    if (text == nullptr)
        return nullptr;
    auto *copy = static_cast<char *>(cli::detail::mem_calloc(static_cast<std::size_t>(len) + 1, 1));
    if (copy != nullptr)
        std::strncpy(copy, text, len);
    return copy;
}

void replace_setting(char *&slot, const char *text, uint32_t len) noexcept {
    char *copy = copy_setting(text, len);
    std::lock_guard<std::mutex> lock(settings_mutex);
    std::free(slot);
    slot = copy;
}

char *copy_of_setting(const char *const &slot, const char *fallback) noexcept {
    std::lock_guard<std::mutex> lock(settings_mutex);
    return cli_strdup(slot != nullptr ? slot : fallback);
}

bool shell_setup(cli_shell_t *shell, FILE *in, FILE *out) noexcept {
    shell->rl = cli_rl_new(in, out);
    shell->state = CLI_STATE_INIT;
    shell->hostname = copy_of_setting(g_ctrl.hostname, kDefaultHostname);
    shell->depth = 0;
    for (char *&p : shell->node_prompt)
        p = nullptr;
    for (uint32_t &c : shell->context)
        c = kUnsetContext;
    if (shell->hostname != nullptr) {
        shell->prompt = cli_strdup(shell->hostname);
        cli_strcat(&shell->prompt, ">");
    }
    shell->node_prompt[0] = cli_strdup("");
    shell->node_id[0] = g_ctrl.root_node_id;
    shell->timed_out = 0;
    shell->timer = 0;
    if (shell->rl == nullptr || shell->hostname == nullptr || shell->prompt == nullptr ||
        shell->node_prompt[0] == nullptr)
        return false;
    cli_rl_bind_key(shell->rl, 13, cli_shell_key_enter);
    cli_rl_bind_key(shell->rl, 63, cli_shell_key_help);
    cli_rl_bind_key(shell->rl, 9, cli_shell_key_tab);
    cli::detail::bind_end_key(shell->rl);
    return true;
}

// The end of the input, or an output that has failed (the terminal then
// gives no more keys either, see cli_tty_getchar).
bool input_ended(FILE *in, FILE *out) noexcept {
    return in == nullptr || std::feof(in) || std::ferror(in) || out == nullptr ||
           std::ferror(out);
}

void start_timer(cli_shell_t *shell) noexcept {
    cli_timer_start_fn start = g_ctrl.timer_start;
    if (start == nullptr)
        return;
    store_release(shell->timer, start(g_ctrl.idle_time, shell, cli_session_timeout));
    // The old timer may have fired while the new one was being started: a
    // timer must not outlive the session it would end.
    if (load_acquire(shell->timed_out) && g_ctrl.timer_stop != nullptr) {
        g_ctrl.timer_stop(load_acquire(shell->timer));
        store_release(shell->timer, uint64_t{0});
    }
}

} // namespace

namespace cli::detail {

void print_logo(cli_shell_t *shell) noexcept {
    char *logo = copy_of_setting(g_ctrl.logo, kBanner);
    cli_print(shell, "%s", logo != nullptr ? logo : kBanner);
    std::free(logo);
}

void run_logged_in(cli_shell_t *shell) noexcept {
    session_logged_in(shell);
    store_release(shell->state, static_cast<uint8_t>(CLI_STATE_RUNNING));
    store_release(shell->timed_out, uint8_t{0});
    start_timer(shell);
    cli_loop(shell);
    // The host's stop callback must not return while the timeout runs for
    // that handle, so the shell can be deleted after it.  The handle is
    // read first: the timeout clears it as its very last access to the
    // shell, so a handle still set means the timeout has not run or is
    // still running, and stop waits for it, even when timed_out is already
    // set.
    uint64_t handle = load_acquire(shell->timer);
    if (g_ctrl.timer_stop != nullptr && (handle != 0 || !load_acquire(shell->timed_out)))
        g_ctrl.timer_stop(handle);
}

} // namespace cli::detail

extern "C" {

void cli_hostname_set(const char *text, uint32_t len) noexcept {
    replace_setting(g_ctrl.hostname, text, len);
}

void cli_logo_set(const char *text, uint32_t len) noexcept {
    replace_setting(g_ctrl.logo, text, len);
}

uint32_t cli_session_timer_set(cli_timer_start_fn start, cli_timer_stop_fn stop) noexcept {
    g_ctrl.timer_start = start;
    g_ctrl.timer_stop = stop;
    return 0;
}

uint32_t cli_session_idle_time_set(cli_shell_t *shell, uint32_t idle_time) noexcept {
    g_ctrl.idle_time = idle_time;
    if (shell != nullptr)
        cli_session_timeout_restart(shell);
    return 0;
}

void cli_console_exit_disable(void) noexcept {
    g_ctrl.console_exit = 0;
}

cli_shell_t *cli_shell_new(FILE *in, FILE *out) noexcept {
    auto *shell = static_cast<cli_shell_t *>(cli::detail::mem_calloc(1, sizeof(cli_shell_t)));
    if (shell == nullptr)
        return nullptr;
    if (!shell_setup(shell, in, out)) {
        cli_shell_delete(shell);
        return nullptr;
    }
    return shell;
}

void cli_shell_init(cli_shell_t *shell, FILE *in, FILE *out) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr);
    shell_setup(shell, in, out);
}

void cli_shell_delete(cli_shell_t *shell) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr);
    cli::detail::session_forget(shell);
    cli_rl_delete(shell->rl);
    std::free(shell->prompt);
    std::free(shell->hostname);
    for (uint32_t i = 0; i <= shell->depth && i < CLI_NODE_STACK_MAX; ++i)
        std::free(shell->node_prompt[i]);
    std::free(shell);
}

void cli_main(int32_t single_session, FILE *in, FILE *out) noexcept {
    for (;;) {
        cli_shell_t *shell = cli_shell_new(in, out);
        if (shell == nullptr)
            return;
        cli::detail::session_opened(shell);
        cli::detail::print_logo(shell);

        const bool admitted = cli_user_login(shell, 3) != 0;
        if (admitted) {
            cli::detail::run_logged_in(shell);
        } else {
            store_release(shell->state, static_cast<uint8_t>(CLI_STATE_LOGIN_FAIL));
        }
        cli::detail::session_closed(shell, !admitted);
        cli_shell_delete(shell);

        if (single_session != 0 || g_ctrl.console_exit == 1)
            return;
        // A new login on an input that has ended would spin for ever.
        if (input_ended(in, out))
            return;
    }
}

void cli_loop(cli_shell_t *shell) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr);
    while (load_acquire(shell->state) == CLI_STATE_RUNNING && !load_acquire(shell->rl->closed)) {
        char *line = cli_rl_readline(shell->rl, shell, shell->prompt);
        if (line != nullptr) {
            cli_histroy_add(shell->rl->history, line);
            std::free(line);
        }
    }
}

void cli_set_prompt(cli_shell_t *shell, const char *node_prompt) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr && node_prompt != nullptr);
    char buf[kPromptSize];
    if (node_prompt[0] != '\0')
        std::snprintf(buf, sizeof(buf), "%s(%s)#", shell->hostname, node_prompt);
    else if (shell->depth == 0)
        std::snprintf(buf, sizeof(buf), "%s>", shell->hostname);
    else
        std::snprintf(buf, sizeof(buf), "%s#", shell->hostname);
    char *prompt = cli_strdup(buf);
    if (prompt == nullptr)
        return; // keep the old prompt rather than none
    std::free(shell->prompt);
    shell->prompt = prompt;
}

int32_t cli_print(cli_shell_t *shell, const char *fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    int32_t n = cli_rl_printf(shell->rl, fmt, ap);
    va_end(ap);
    return n;
}

uint32_t cli_get_input(cli_shell_t *shell, const char *prompt, char *buf, uint32_t max) noexcept {
    CLI_CHECK_ARG(shell != nullptr && prompt != nullptr && buf != nullptr, 0);
    int32_t limit = max > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(max);
    return cli_rl_get_input(shell->rl, prompt, buf, limit);
}

void cli_echo_enable(cli_shell_t *shell, uint8_t on) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr);
    cli_rl_echo_enable(shell->rl, on);
}

void cli_shell_set_user_pri(cli_shell_t *shell, uint8_t privilege) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr);
    shell->user_pri = privilege;
}

uint8_t cli_get_user_pri(cli_shell_t *shell) noexcept {
    CLI_CHECK_ARG(shell != nullptr, 0);
    return shell->user_pri;
}

uint32_t cli_context_set(cli_shell_t *shell, uint32_t index, uint32_t value) noexcept {
    CLI_CHECK_ARG(shell != nullptr && index < CLI_CONTEXT_MAX, code(status::bad_argument));
    shell->context[index] = value;
    return 0;
}

uint32_t cli_context_get(cli_shell_t *shell, uint32_t index) noexcept {
    CLI_CHECK_ARG(shell != nullptr && index < CLI_CONTEXT_MAX, kUnsetContext);
    return shell->context[index];
}

void cli_session_timeout_restart(cli_shell_t *shell) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr);
    if (load_acquire(shell->timed_out))
        return;
    if (g_ctrl.timer_stop != nullptr)
        g_ctrl.timer_stop(load_acquire(shell->timer));
    start_timer(shell);
}

void cli_session_timeout(cli_shell_t *shell) noexcept {
    CLI_CHECK_ARG_VOID(shell != nullptr);
    cli_print(shell, "Session timeout, please login again\n");
    // Shown at once, whatever the stream's buffering.
    if (!load_acquire(shell->rl->closed))
        cli_tty_oflush(shell->rl->tty);
    // timed_out first: a session thread that sees its editor closed must
    // also see that its timer has fired, and not restart it.
    store_release(shell->timed_out, uint8_t{1});
    store_release(shell->state, static_cast<uint8_t>(CLI_STATE_EXIT));
    store_release(shell->rl->done, uint8_t{1});
    store_release(shell->rl->closed, uint8_t{1});
    // Last: once the session thread sees no handle it may delete the shell
    // (cli_main), so nothing here touches the shell after this store.
    store_release(shell->timer, uint64_t{0});
}

} // extern "C"
