// The built-in commands of the first three nodes.
#pragma once

#include <sys/stat.h>

namespace cli::detail {

// Installs "enable" in node 0, "config" in node 1, and "show error" and
// "ssh-debug" in node 2.
void install_mode_commands() noexcept;

// True when the file is a character device of a terminal kind, the only
// kind "ssh-debug" opens (told from its device number alone, without
// opening it).
bool terminal_device(const struct stat &st) noexcept;
// Opens for writing the terminal `st` describes, looked at through the
// O_PATH descriptor `probe` of `path`; -1 when that fails or the file is no
// longer that terminal.
int reopen_checked(int probe, const char *path, const struct stat &st) noexcept;

} // namespace cli::detail
