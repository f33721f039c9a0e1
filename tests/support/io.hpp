// Descriptors for transport tests: reading with a deadline, loopback
// sockets and the descriptor count.
//
//   vx_test::Reader r(fd);
//   ASSERT_TRUE(r.until("Valdrex>"));     // false after 10 s or at the end
//   EXPECT_EQ(r.take(), "[banner]Valdrex>");
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/deadline_reader.hpp"

namespace vx_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A pseudo-terminal pair, closed when it goes.
//
//   vx_test::Pty pty;
//   if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal available";
class Pty {
  public:
    Pty() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            master_ = slave_ = -1;
    }
    ~Pty() {
        close_slave();
        if (master_ >= 0)
            ::close(master_);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return master_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    void close_slave() {
        if (slave_ >= 0)
            ::close(slave_);
        slave_ = -1;
    }
    // The terminal's attributes now (zeroed when they cannot be read).
    struct termios attrs() const {
        struct termios t {};
        ::tcgetattr(slave_, &t);
        return t;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
};

// Everything read from a descriptor, with a time limit on every wait.  A
// pseudo-terminal master whose other side has gone reads as the end.
class Reader : public DeadlineReader<Reader> {
  public:
    static constexpr milliseconds kLimit{10000};

    explicit Reader(int fd) : fd_(fd) {}

  private:
    bool read_some(Clock::time_point deadline) {
        if (ended_)
            return false;
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            return true;
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        got_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    friend class DeadlineReader<Reader>;

    int fd_;
};

// A TCP connection to the loopback address, or -1.  `rcvbuf` > 0: a
// receive buffer that small, set before the connection (a client that
// stops reading then holds back the server's writes at once).
inline int loopback_connect(uint16_t port, int rcvbuf = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (rcvbuf > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The local port of a socket, 0 when it has none.
inline uint16_t local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

// A port that was free a moment ago (bound and released), 0 on failure.
inline uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0)
        port = local_port(fd);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The number of descriptors a process has open: this one, or another
// (a child such as the host) by its id.
inline int open_descriptors(pid_t pid = 0) {
    std::string path = pid == 0 ? "/proc/self/fd" : "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr)
        return -1;
    int n = 0;
    while (dirent *e = ::readdir(dir))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(dir);
    return pid == 0 ? n - 1 : n; // our own count has the directory's descriptor
}

// How many times `part` stands in `text` (overlapping ones too).
inline std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// True while the descriptor is open.
inline bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A program on a pseudo-terminal of its own, as a person starts it in a
// terminal: its controlling terminal, standard input, output and error.
// Killed when it goes, unless it has been waited for.
//
//   vx_test::TerminalProgram client;
//   ASSERT_TRUE(client.start({"telnet", "127.0.0.1", "2323"}));
//   Reader r(client.master());
class TerminalProgram {
  public:
    TerminalProgram() = default;
    ~TerminalProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TerminalProgram(const TerminalProgram &) = delete;
    TerminalProgram &operator=(const TerminalProgram &) = delete;

    // False when no pseudo-terminal could be had.
    bool ok() const { return pty_.ok(); }
    // Starts the program (found on the PATH when the name has no "/").
    bool start(std::vector<std::string> args) {
        if (!pty_.ok() || args.empty())
            return false;
        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            ::close(pty_.master());
            if (::login_tty(pty_.slave()) != 0)
                ::_exit(126);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        pty_.close_slave();
        return true;
    }
    // The terminal's other side: what the program writes, and its keys.
    int master() const { return pty_.master(); }
    // Waits for its end: its exit status, -1 when it did not exit.
    int status() {
        int status = 0;
        pid_t pid = pid_;
        pid_ = -1;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    Pty pty_;
    pid_t pid_ = -1;
};

} // namespace vx_test
