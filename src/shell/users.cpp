// The accounts as a session meets them: the login on a shell, and the user
// commands with their handlers.  The table itself and the dialogue's steps
// belong to the accounts (auth/).
#include <atomic>
#include <cstring>

#include "auth/login.hpp"
#include "auth/user.hpp"
#include "core/check.hpp"
#include "shell/session_list.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_str.h"
#include "vx-cli/cli_user.h"
#include "vx-plat/vx_plat.h"

using cli::detail::password_buf;

namespace {

constexpr uint32_t kConfigNode = 2;

std::atomic<cli_user_login_fn> login_hook{nullptr};

// The login dialogue's questions and messages on a session.
class shell_login_io final : public cli::detail::login_io {
  public:
    explicit shell_login_io(cli_shell_t *shell) noexcept : shell_(shell) {}

    uint32_t ask(const char *prompt, char *buf, uint32_t max, bool masked) noexcept override {
        if (!masked)
            return cli_get_input(shell_, prompt, buf, max);
        cli_echo_enable(shell_, 0);
        uint32_t got = cli_get_input(shell_, prompt, buf, max);
        cli_echo_enable(shell_, 1);
        return got;
    }
    void say_line(const char *text) noexcept override { cli_print(shell_, "%s\n", text); }
    void attempted(const char *name, bool admitted) noexcept override {
        if (cli_user_login_fn hook = login_hook.load())
            hook(shell_, name, admitted ? 1 : 0);
        cli::detail::session_login_attempt(shell_, name, admitted);
    }

  private:
    cli_shell_t *shell_;
};

// A number word as the range check of its position reads it (decimal, or
// hexadecimal after "0x"), into *value; false when the check refuses it.
// A handler called with a word that did not pass the check (by a host, say)
// refuses it rather than reading it as some other number.
bool range_word(const char *range, const char *word, uint64_t *value) noexcept {
    if (word == nullptr || cli_param_check_range(range, word) == 0)
        return false;
    *value = cli_str2num(word);
    return true;
}

// Asks for a password with the echo masked.
uint32_t ask_secret(cli_shell_t *shell, const char *prompt, password_buf &answer) noexcept {
    return cli_get_input(shell, prompt, answer.text, CLI_USER_PASSWORD_MAX);
}

} // namespace

extern "C" {

const cli_cmd_entry_t cli_cmd_user_add = {
    cli_user_add_handler, "user add <1-3> NAME  PASSWORD",
    "User management\nAdd User \nUser Privilege, 1 - Normal user, 2 - Power user, 3 - Admin user "
    "\nUser Name\nUser password \n"};
const cli_cmd_entry_t cli_cmd_user_del = {cli_user_del_handler, "user del NAME",
                                          "User management\nDelete User \nUser Name\n"};
const cli_cmd_entry_t cli_cmd_user_modify = {cli_user_passwd_modify_handler, "user passwd NAME",
                                             "User management\nChange user password\nUser Name\n"};
const cli_cmd_entry_t cli_cmd_user_debug = {cli_user_debug_handler,
                                            "user debug <0-0xffffffff> <0-0xffffffff>",
                                            "User management\nDebug \nvalue1\nvalue2\n"};

uint32_t cli_auth_init(uint8_t auth) noexcept {
    cli::detail::accounts_reset(auth);
    cli_install_pri_cmd(CLI_PRI_HIGHEST, kConfigNode, &cli_cmd_user_add);
    cli_install_pri_cmd(CLI_PRI_HIGHEST, kConfigNode, &cli_cmd_user_del);
    cli_install_pri_cmd(CLI_PRI_HIGHEST, kConfigNode, &cli_cmd_user_modify);
    return cli_install_pri_cmd(CLI_PRI_HIGHEST, kConfigNode, &cli_cmd_user_debug);
}

uint32_t cli_user_login(cli_shell_t *shell, uint32_t attempts) noexcept {
    CLI_CHECK_ARG(shell != nullptr, 0);
    shell_login_io io(shell);
    uint8_t privilege = 0;
    if (!cli::detail::login_dialogue(io, attempts, &privilege))
        return 0;
    cli_shell_set_user_pri(shell, privilege);
    return 1;
}

void cli_user_login_hook_set(cli_user_login_fn hook) noexcept { login_hook.store(hook); }

cli_err_t cli_user_add_handler(cli_shell_t *, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(argc >= 3 && argv != nullptr, CLI_ERR_INVALID_PARAM);
    uint64_t privilege = 0;
    if (!range_word("<1-3>", argv[0], &privilege))
        return CLI_ERR_INVALID_PARAM;
    return cli_user_add(static_cast<uint8_t>(privilege), argv[1], argv[2]);
}

cli_err_t cli_user_del_handler(cli_shell_t *, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(argc >= 1 && argv != nullptr, CLI_ERR_INVALID_PARAM);
    return cli_user_del(argv[0]);
}

cli_err_t cli_user_passwd_modify_handler(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(shell != nullptr && argc >= 1 && argv != nullptr, CLI_ERR_INVALID_PARAM);
    password_buf old_password;
    password_buf new_password;
    password_buf confirm;
    // All three questions come before any test.
    cli_echo_enable(shell, 0);
    ask_secret(shell, "Old password:", old_password);
    ask_secret(shell, "New password:", new_password);
    ask_secret(shell, "Confirm password:", confirm);
    cli_echo_enable(shell, 1);
    if (std::strncmp(new_password.text, confirm.text, CLI_USER_PASSWORD_MAX) != 0)
        return CLI_ERR_USER_CONFIRM;
    return cli_user_passwd_modify(argv[0], old_password.text, new_password.text);
}

cli_err_t cli_user_debug_handler(cli_shell_t *, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(argc >= 2 && argv != nullptr, CLI_ERR_INVALID_PARAM);
    uint64_t value1 = 0;
    uint64_t value2 = 0;
    if (!range_word("<0-0xffffffff>", argv[0], &value1) ||
        !range_word("<0-0xffffffff>", argv[1], &value2))
        return CLI_ERR_INVALID_PARAM;
    if (value1 == 1) {
        vx_event_dest_set(static_cast<uint32_t>(value2));
        vx_printf("value2 %d\r\n", static_cast<int>(static_cast<uint32_t>(value2)));
    }
    return 0;
}

} // extern "C"
