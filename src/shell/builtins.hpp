// The built-in commands of the first three nodes.
#pragma once

namespace cli::detail {

// Installs "enable" in node 0, "config" in node 1, and "show error" and
// "ssh-debug" in node 2.
void install_mode_commands() noexcept;

} // namespace cli::detail
