// The rows of the help listings, fitted to narrow terminals.
#include "shell/help_row.hpp"

#include <algorithm>
#include <cstring>

#include "core/additions.hpp"
#include "term/rl_extra.hpp"
#include "vx-cli/cli_help.h"

namespace cli::detail {

namespace {

constexpr uint32_t kWide = 80;
constexpr uint32_t kTab = 8;
// Narrower room than this for the help gains nothing from wrapping.
constexpr uint32_t kRoomMin = 16;

// The session's width when help text is to be fitted to it, else 0.
uint32_t fitted_width(cli_shell_t *shell) noexcept {
    if (!pager_on())
        return 0;
    const screen s = screen_of(shell->rl);
    return s.terminal && s.cols > 0 && s.cols < kWide ? s.cols : 0;
}

// The length of the next piece of at most room columns, cut at its last
// blank when there is one.
std::size_t piece_length(const char *text, std::size_t room) noexcept {
    const std::size_t len = std::strlen(text);
    if (len <= room)
        return len;
    for (std::size_t i = room; i > 0; --i)
        if (text[i] == ' ')
            return i;
    return room;
}

} // namespace

void print_help_row(cli_shell_t *shell, const char *item, const char *help) noexcept {
    const int width = CLI_HELP_COLUMN_WIDTH;
    const uint32_t cols = fitted_width(shell);
    const std::size_t left = 2 + std::max<std::size_t>(width, std::strlen(item));
    const std::size_t start = (left / kTab + 1) * kTab + 2; // after the tab and "- "
    if (cols == 0 || start + std::strlen(help) <= cols || cols < start + kRoomMin) {
        cli_print(shell, "  %-*s\t- %s\n", width, item, help);
        return;
    }
    const std::size_t room = cols - start;
    std::size_t n = piece_length(help, room);
    cli_print(shell, "  %-*s\t- %.*s\n", width, item, static_cast<int>(n), help);
    for (help += n; *help != '\0'; help += n) {
        while (*help == ' ')
            ++help;
        if (*help == '\0')
            break;
        n = piece_length(help, room);
        cli_print(shell, "%*s%.*s\n", static_cast<int>(start), "", static_cast<int>(n), help);
    }
}

} // namespace cli::detail
