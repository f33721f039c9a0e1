// The system calls of the hardware commands (the kernel command device and
// the register window), behind one replaceable table, so that tests can
// watch the calls and make any of them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace cli::detail {

struct sys_calls {
    int (*open)(const char *path, int flags) noexcept;
    int (*ioctl)(int fd, unsigned long request, void *arg) noexcept;
    int (*close)(int fd) noexcept;
    void *(*mmap)(void *addr, std::size_t length, int prot, int flags, int fd,
                  off_t offset) noexcept;
    int (*munmap)(void *addr, std::size_t length) noexcept;
};

// The table in use: the real calls unless a test has replaced entries.
// Replace entries only while no command runs; sys_reset() puts the real
// calls back.
sys_calls &sys() noexcept;
void sys_reset() noexcept;

} // namespace cli::detail
