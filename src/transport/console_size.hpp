// The console's window size for its session: read with TIOCGWINSZ on the
// output's descriptor when the console opens, and again before the next
// output after cli_console_size_changed() (the host's SIGWINCH).  An output
// that is not a terminal gives no size, and its session never pages.
#pragma once

#include <cstdio>

namespace cli::detail {

void console_size_open(std::FILE *in, int out_fd) noexcept;
void console_size_close() noexcept;

} // namespace cli::detail
