// The built-in commands: mode changes, history, list, logout, the error
// display switch and the console redirection.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/atomic_field.hpp"
#include "core/check.hpp"
#include "shell/builtins.hpp"
#include "shell/console_device.hpp"
#include "shell/shell.hpp"
#include "vx-cli/cli_builtin.h"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_history.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_shell.h"
#include "vx-plat/vx_plat.h"

extern "C" {

const cli_cmd_entry_t cli_cmd_enter_enable = {cli_node_enter_enable, "enable", "Enable the config mode"};
const cli_cmd_entry_t cli_cmd_enter_config = {cli_node_enter_config, "config", "Enter config node\n"};
const cli_cmd_entry_t cli_cmd_error_info = {cli_show_err_info, "show error <0-1>",
                                            "show\nerror info\nDisable(0)/Enable(1)\n"};
const cli_cmd_entry_t cli_cmd_ssh_debug = {
    cli_ssh_debug, "ssh-debug OPERATION",
    "ssh debug print info\n(enter tty cmd return in linux shell to on, for example(/dev/pts/0) or off \n"};
const cli_cmd_entry_t cli_cmd_node_exit = {cli_node_exit, "exit", "Exit this node"};
const cli_cmd_entry_t cli_cmd_node_end = {cli_node_end, "end", "End to top node"};
const cli_cmd_entry_t cli_cmd_history = {cli_show_history, "history", "Show command history"};
const cli_cmd_entry_t cli_cmd_list = {cli_show_cmd_list, "list", "Show command list"};
const cli_cmd_entry_t cli_cmd_cli_logout = {cli_cmd_logout, "logout", "Exit this CLI session"};

cli_err_t cli_node_enter_enable(cli_shell_t *shell, uint32_t, char **) noexcept {
    cli_enter_node(shell, 1, "%s", "");
    return 0;
}

cli_err_t cli_node_enter_config(cli_shell_t *shell, uint32_t, char **) noexcept {
    cli_enter_node(shell, 2, "config");
    return 0;
}

cli_err_t cli_node_exit(cli_shell_t *shell, uint32_t, char **) noexcept {
    cli_exit_node(shell);
    return 0;
}

cli_err_t cli_node_end(cli_shell_t *shell, uint32_t, char **) noexcept {
    while (cli_exit_node(shell) == 0) {
    }
    return 0;
}

cli_err_t cli_show_history(cli_shell_t *shell, uint32_t, char **) noexcept {
    CLI_CHECK_ARG(shell != nullptr, 0);
    cli_history_iter_t iter{};
    int n = 1;
    for (cli_history_item_t *item = cli_history_getfirst(shell->rl->history, &iter); item != nullptr;
         item = cli_history_getnext(&iter))
        cli_print(shell, "  %d.\t%s \n", n++, cli_history_item_get_line(item));
    return 0;
}

cli_err_t cli_show_cmd_list(cli_shell_t *shell, uint32_t, char **) noexcept {
    CLI_CHECK_ARG(shell != nullptr, 0);
    char *list = cli_node_dump_str(cli::detail::current_node(shell));
    if (list != nullptr) {
        cli_print(shell, "%s\n", list);
        std::free(list);
    }
    return 0;
}

cli_err_t cli_cmd_logout(cli_shell_t *shell, uint32_t, char **) noexcept {
    CLI_CHECK_ARG(shell != nullptr, 0);
    cli::detail::store_release(shell->state, static_cast<uint8_t>(CLI_STATE_EXIT));
    return 0;
}

cli_err_t cli_show_err_info(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(shell != nullptr && argc >= 1 && argv != nullptr && argv[0] != nullptr, 0);
    int32_t value = static_cast<int32_t>(vx_strtol(argv[0]));
    cli_shell_show_error_set(value);
    cli_print(shell, "Error Show Set to %d\n", value);
    return 0;
}

cli_err_t cli_ssh_debug(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(shell != nullptr && argc >= 1 && argv != nullptr && argv[0] != nullptr, 0);
    const bool off = std::strcmp(argv[0], "off") == 0;
    const char *path = off ? "/dev/console" : argv[0];
    // Opening a device can have effects of its own (a watchdog is armed by
    // its open): the path is looked at first, without opening what it names,
    // and only a terminal is then opened, the very file looked at.
    int probe = ::open(path, O_PATH | O_CLOEXEC);
    if (probe < 0)
        return 0;
    struct stat st {};
    if (::fstat(probe, &st) != 0 || !cli::detail::terminal_device(st)) {
        ::close(probe);
        cli_print(shell, "%s is not a terminal device: the console stays where it is\n", path);
        return CLI_ERR_INVALID_PARAM;
    }
    int fd = cli::detail::reopen_checked(probe, path, st);
    ::close(probe);
    if (fd < 0)
        return 0;
    // A terminal that will not take the console changes nothing.
    if (::ioctl(fd, TIOCCONS) != 0) {
        ::close(fd);
        return 0;
    }
    cli_shell_show_remote_set(off ? 0 : 1);
    ::close(fd);
    cli_print(shell, "Direct to %s \n", path);
    return 0;
}

void cli_install_root_builtin_cmd(uint32_t id) noexcept {
    cli_install_cmd(id, &cli_cmd_history);
    cli_install_cmd(id, &cli_cmd_list);
    cli_install_cmd(id, &cli_cmd_cli_logout);
}

void cli_install_builtin_cmd(uint32_t id) noexcept {
    cli_install_cmd(id, &cli_cmd_node_exit);
    cli_install_cmd(id, &cli_cmd_node_end);
    cli_install_cmd(id, &cli_cmd_history);
    cli_install_cmd(id, &cli_cmd_list);
    cli_install_cmd(id, &cli_cmd_cli_logout);
}

} // extern "C"

namespace cli::detail {

void install_mode_commands() noexcept {
    cli_install_cmd(0, &cli_cmd_enter_enable);
    cli_install_cmd(1, &cli_cmd_enter_config);
    cli_install_cmd(2, &cli_cmd_error_info);
    cli_install_cmd(2, &cli_cmd_ssh_debug);
}

} // namespace cli::detail
