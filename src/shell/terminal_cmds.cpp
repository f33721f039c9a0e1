// "terminal length N" and "terminal width N": the session's screen, set by
// hand (automation clients send "terminal length 0" before anything else).
// Registered only when the host asks for them, in every node in use.
#include "core/node.hpp"
#include "term/rl_extra.hpp"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_output.h"
#include "vx-cli/cli_shell.h"
#include "vx-plat/vx_plat.h"

namespace {

constexpr uint8_t kEveryPrivilege = 1;

// The number of the command's one parameter; the template has checked it
// against <0-512>.
int32_t number_of(uint32_t argc, char **argv) noexcept {
    return argc > 0 ? static_cast<int32_t>(vx_strtol(argv[0])) : 0;
}

cli_err_t terminal_length(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    cli::detail::extra_of(shell->rl).size.length.store(number_of(argc, argv),
                                                        std::memory_order_relaxed);
    return 0;
}

cli_err_t terminal_width(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    cli::detail::extra_of(shell->rl).size.width.store(number_of(argc, argv),
                                                       std::memory_order_relaxed);
    return 0;
}

const cli_cmd_entry_t kTerminalLength = {
    terminal_length, "terminal length <0-512>",
    "Set the terminal's parameters\nThe number of lines on a screen\n"
    "Lines on a screen (0: no paging)\n"};
const cli_cmd_entry_t kTerminalWidth = {
    terminal_width, "terminal width <0-512>",
    "Set the terminal's parameters\nThe number of columns on a screen\n"
    "Columns on a screen (0: no limit)\n"};

} // namespace

extern "C" {

uint32_t cli_shell_terminal_cmds_install(void) noexcept {
    for (uint32_t id = 0; id < cli::detail::g_node_count; ++id) {
        if (cli::detail::used_node(id) == nullptr)
            continue;
        for (const cli_cmd_entry_t *entry : {&kTerminalLength, &kTerminalWidth})
            if (uint32_t rc = cli_install_pri_cmd(kEveryPrivilege, id, entry); rc != 0)
                return rc;
    }
    return 0;
}

} // extern "C"
