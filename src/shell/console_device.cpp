// The console's new device, told and opened with care: "ssh-debug" sends
// the console to a terminal and to nothing else.
#include "shell/console_device.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace cli::detail {

bool terminal_device(const struct stat &st) noexcept {
    if (!S_ISCHR(st.st_mode))
        return false;
    const unsigned maj = major(st.st_rdev);
    const unsigned min = minor(st.st_rdev);
    // Pseudo-terminal slaves (the session of a remote user), which sysfs
    // does not list.
    if (maj >= 136 && maj <= 143)
        return true;
    // Every other terminal is a device of the kernel's tty class.
    char link[64];
    std::snprintf(link, sizeof(link), "/sys/dev/char/%u:%u/subsystem", maj, min);
    char target[PATH_MAX];
    ssize_t n = ::readlink(link, target, sizeof(target) - 1);
    if (n > 0) {
        target[n] = '\0';
        const char *base = std::strrchr(target, '/');
        return std::strcmp(base != nullptr ? base + 1 : target, "tty") == 0;
    }
    // Without sysfs: the terminals' fixed majors (virtual consoles and
    // 8250 serial ports, /dev/tty and /dev/console, USB and ARM serial
    // ports, hypervisor consoles).
    for (unsigned tty_major : {4u, 5u, 166u, 188u, 204u, 229u})
        if (maj == tty_major)
            return true;
    return false;
}

int reopen_checked(int probe, const char *path, const struct stat &st) noexcept {
    constexpr int kFlags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // Through the descriptor that was looked at: the same file, whatever
    // has become of its name since.
    char self[32];
    std::snprintf(self, sizeof(self), "/proc/self/fd/%d", probe);
    int fd = ::open(self, kFlags);
    // Without /proc, by its name, and only when that still is the device.
    if (fd < 0 && errno == ENOENT)
        fd = ::open(path, kFlags);
    struct stat now {};
    if (fd >= 0 && (::fstat(fd, &now) != 0 || now.st_rdev != st.st_rdev || !::isatty(fd))) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace cli::detail
