// The kernel-log relay: after every command while the relay flag is on, the
// kernel's pending messages are taken with "dmesg -c" into /tmp/cli_dump
// and copied to the session line by line.
//
// The dump file lives in a world-writable folder and this runs as root:
// dmesg is started without a shell, by its absolute path (never looked up
// on PATH), and the file is opened without following links and accepted
// only when it is a regular file of ours with a single name, before
// anything is truncated; one left readable by others is made private.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/status.hpp"
#include "shell/relay.hpp"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_shell.h"

extern char **environ;

extern "C" {
char g_cli_remote_info[256];
}

namespace {

constexpr const char *kDumpPath = "/tmp/cli_dump";
constexpr const char *kDefaultDmesg = "/bin/dmesg";

// Two sessions relaying at once would interleave in the shared buffer and
// the shared file.
std::mutex relay_mutex;
// The program run; guarded by relay_mutex.
char dmesg_path[PATH_MAX] = "/bin/dmesg";

int open_dump_file() noexcept {
    int fd = ::open(kDumpPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1 || ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK only kept a planted FIFO from hanging the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool run_dmesg(int out_fd) noexcept {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    bool ok = posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO) == 0;
    pid_t pid = -1;
    char arg0[] = "dmesg";
    char arg1[] = "-c";
    char *argv[] = {arg0, arg1, nullptr};
    if (ok)
        ok = posix_spawn(&pid, dmesg_path, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!ok)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

} // namespace

namespace cli::detail {

void relay_kernel_log(cli_shell_t *shell) noexcept {
    std::lock_guard<std::mutex> lock(relay_mutex);
    int fd = open_dump_file();
    if (fd < 0)
        return;
    if (!run_dmesg(fd) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return;
    }
    FILE *dump = ::fdopen(fd, "r");
    if (dump == nullptr) {
        ::close(fd);
        return;
    }
    for (;;) {
        std::memset(g_cli_remote_info, 0, sizeof(g_cli_remote_info));
        if (std::fgets(g_cli_remote_info, sizeof(g_cli_remote_info), dump) == nullptr)
            break;
        cli_print(shell, "%s\r\n", g_cli_remote_info);
    }
    std::fclose(dump);
}

void relay_program(char (&out)[4096]) noexcept {
    std::lock_guard<std::mutex> lock(relay_mutex);
    std::snprintf(out, sizeof(out), "%s", dmesg_path);
}

} // namespace cli::detail

extern "C" {

uint32_t cli_shell_dmesg_path_set(const char *path) noexcept {
    if (path == nullptr)
        path = kDefaultDmesg;
    if (path[0] != '/' || std::strlen(path) >= sizeof(dmesg_path))
        return cli::detail::code(cli::detail::status::bad_argument);
    std::lock_guard<std::mutex> lock(relay_mutex);
    std::strcpy(dmesg_path, path);
    return cli::detail::code(cli::detail::status::ok);
}

} // extern "C"
