// The login dialogue and the user commands.
#include <cstdlib>
#include <cstring>

#include "detail/auth.hpp"
#include "detail/check.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_user.h"
#include "vx-plat/vx_plat.h"

using cli::detail::password_buf;

namespace {

constexpr uint32_t kClosed = 0xFFFFFFFFu;
constexpr uint32_t kUnlimited = 0xFFFFFFFFu;

// A decimal number as the C library's atoi() reads it.
int decimal(const char *text) noexcept {
    return static_cast<int>(std::strtol(text, nullptr, 10));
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

uint32_t cli_user_login(cli_shell_t *shell, uint32_t attempts) noexcept {
    CLI_CHECK_ARG(shell != nullptr, 0);
    if (!cli::detail::authentication_on()) {
        cli_shell_set_user_pri(shell, CLI_PRI_HIGHEST);
        return 1;
    }
    uint32_t failures = 0;
    for (;;) {
        char name[CLI_USER_NAME_MAX + 1] = {};
        uint32_t got = cli_get_input(shell, "User:", name, CLI_USER_NAME_MAX);
        // A closed editor answers nothing any more: the dialogue ends there,
        // also when the attempts are unlimited.
        if (got == kClosed)
            return 0;
        if (got != 0) {
            password_buf password;
            cli_echo_enable(shell, 0);
            uint32_t pw = ask_secret(shell, "Password:", password);
            cli_echo_enable(shell, 1);
            if (pw == kClosed)
                return 0;
            if (cli_user_valid(name, password.text)) {
                cli_shell_set_user_pri(shell, cli_user_get_perm(name));
                return 1;
            }
            cli_print(shell, "Login failed \n");
            ++failures;
        }
        if (static_cast<int32_t>(failures) < static_cast<int32_t>(attempts) ||
            attempts == kUnlimited)
            continue;
        return 0;
    }
}

cli_err_t cli_user_add_handler(cli_shell_t *, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(argc >= 3 && argv != nullptr, CLI_ERR_INVALID_PARAM);
    auto privilege = static_cast<uint8_t>(decimal(argv[0]) & 0xFF);
    return cli_user_add(privilege, argv[1], argv[2]);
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
    int value1 = decimal(argv[0]);
    int value2 = decimal(argv[1]);
    if (value1 == 1) {
        vx_event_dest_set(static_cast<uint32_t>(value2));
        vx_printf("value2 %d\r\n", value2);
    }
    return 0;
}

} // extern "C"
