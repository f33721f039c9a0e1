// The real system calls behind the hardware commands' seam.
#include "hw/sys.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace cli::detail {
namespace {

// open() is variadic, so this wrapper gives the table a fixed signature; it passes no mode, so
// flags must not include O_CREAT.
int real_open(const char *path, int flags) noexcept { return ::open(path, flags); }
int real_ioctl(int fd, unsigned long request, void *arg) noexcept {
    return ::ioctl(fd, request, arg);
}
int real_close(int fd) noexcept { return ::close(fd); }
void *real_mmap(void *addr, std::size_t length, int prot, int flags, int fd,
                off_t offset) noexcept {
    return ::mmap(addr, length, prot, flags, fd, offset);
}
int real_munmap(void *addr, std::size_t length) noexcept { return ::munmap(addr, length); }

constexpr sys_calls kReal = {real_open, real_ioctl, real_close, real_mmap, real_munmap};
// A mutable copy, filled before dynamic initialisers run; kReal stays intact for the reset.
sys_calls g_sys = kReal;

} // namespace

sys_calls &sys() noexcept { return g_sys; }
// Overwrites the table in place, so references already taken from sys() see the real calls again.
void sys_reset() noexcept { g_sys = kReal; }

} // namespace cli::detail
