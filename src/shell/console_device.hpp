// The device "ssh-debug" sends the console to: a terminal, told from its
// device number, and opened only when it is one.
#pragma once

#include <sys/stat.h>

namespace cli::detail {

// True when the file is a character device of a terminal kind, the only
// kind "ssh-debug" opens (told from its device number alone, without
// opening it).
bool terminal_device(const struct stat &st) noexcept;
// Opens for writing the terminal `st` describes, looked at through the
// O_PATH descriptor `probe` of `path`; -1 when that fails or the file is no
// longer that terminal.
int reopen_checked(int probe, const char *path, const struct stat &st) noexcept;

} // namespace cli::detail
