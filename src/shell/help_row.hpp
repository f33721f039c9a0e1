// One row of a help listing: the item in the left column, then its help,
// "  %-28s\t- %s".  With the pager on, a terminal narrower than 80 columns
// has help text that would run past its edge broken at blanks into lines
// that begin under its first character; at 80 columns or more, and on a
// session without a terminal width, the row is exactly as it always was.
#pragma once

#include "vx-cli/cli_shell.h"

namespace cli::detail {

void print_help_row(cli_shell_t *shell, const char *item, const char *help) noexcept;

} // namespace cli::detail
