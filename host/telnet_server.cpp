#include "telnet_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_telnet.h"

namespace vx_host {

namespace {

const char kTooMany[] = "Too many sessions, try again later\r\n";

// Tells the client why and closes the connection.  Bytes the client has
// already sent are read first: closing with unread bytes would reset the
// connection, and the client could lose the line.
void refuse(int fd) {
    ::send(fd, kTooMany, sizeof(kTooMany) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    char sink[256];
    while (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
}

} // namespace

// One connection.  The descriptor is shut down (never closed) from other
// threads, and only while the session thread has not begun to close it.
class TelnetServer::Connection final : public SessionLink {
  public:
    Connection(int fd, TimerService &timers) : fd_(fd), timers_(timers) {}

    int fd() const { return fd_; }

    void shut(int how) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!closing_)
            ::shutdown(fd_, how);
    }

    void set_login_timer(uint64_t handle) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        login_timer_ = handle;
    }

    // From here on nothing shuts the descriptor down: it is about to be
    // closed and its number may be reused.
    void begin_close() noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
        }
        cancel_login_timer();
    }

    void session_started() noexcept override { cancel_login_timer(); }

    // The session has printed its timeout message: end its read at once
    // rather than at the client's next key.
    void session_timed_out() noexcept override { shut(SHUT_RD); }

    // Guarded by the server's mutex.
    bool released = false; // no longer counted against the bound
    bool finished = false; // the thread is done and can be joined

  private:
    void cancel_login_timer() noexcept {
        uint64_t handle;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handle = login_timer_;
            login_timer_ = 0;
        }
        timers_.stop(handle);
    }

    const int fd_;
    TimerService &timers_;
    std::mutex mutex_;
    bool closing_ = false;
    uint64_t login_timer_ = 0;
};

TelnetServer::TelnetServer(TimerService &timers, const Limits &limits)
    : timers_(timers), limits_(limits) {
    cli_init_telnet_server(&ops_);
}

TelnetServer::~TelnetServer() {
    stop();
}

namespace {

// A listening socket on one address, made as the library makes its own on
// every address (close-on-exec, SO_REUSEADDR, a backlog of 50); -1 with
// errno set.
int listen_on(const std::string &address, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        errno = EINVAL;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd, 50) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace

bool TelnetServer::listen(uint16_t port, const std::optional<std::string> &address,
                          std::string &error) {
    if (address) {
        listen_fd_ = listen_on(*address, port);
        if (listen_fd_ < 0) {
            error = "cannot listen on " + *address + " port " + std::to_string(port) + ": " +
                    std::strerror(errno);
            return false;
        }
    } else {
        cli_telnet_port_set(port);
        listen_fd_ = ops_.init();
        if (listen_fd_ < 0) {
            error = "cannot listen on telnet port " + std::to_string(port);
            return false;
        }
    }
    // Non-blocking: a connection that goes away between the wake-up and the
    // accept must not leave the accepting thread blocked.
    int flags = ::fcntl(listen_fd_, F_GETFL);
    ::fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK);
    return true;
}

uint16_t TelnetServer::port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

bool TelnetServer::start() {
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0)
        return false;
    try {
        acceptor_ = std::thread([this] { accept_loop(); });
    } catch (...) {
        return false;
    }
    return true;
}

void TelnetServer::stop() {
    if (acceptor_.joinable()) {
        char byte = 0;
        while (::write(wake_fds_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        acceptor_.join();
    }
    for (int &fd : wake_fds_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;

    std::list<Session> ended;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (Session &s : sessions_)
            s.connection->shut(SHUT_RDWR);
        session_ended_.wait(lock, [&] {
            for (const Session &s : sessions_)
                if (!s.connection->finished)
                    return false;
            return true;
        });
        ended.swap(sessions_);
    }
    for (Session &s : ended)
        s.thread.join();
}

void TelnetServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        int fd = ops_.accept(listen_fd_);
        if (fd < 0) {
            // Out of descriptors or memory, the pending connection stays
            // readable: wait a little rather than spin on it.
            ::poll(nullptr, 0, 100);
            continue;
        }
        admit(fd);
    }
}

void TelnetServer::join_finished() {
    std::list<Session> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            auto next = std::next(it);
            if (it->connection->finished)
                ended.splice(ended.end(), sessions_, it);
            it = next;
        }
    }
    for (Session &s : ended)
        s.thread.join();
}

void TelnetServer::admit(int fd) {
    join_finished();
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t running = 0;
    for (const Session &s : sessions_)
        running += s.connection->released ? 0 : 1;
    if (running >= limits_.max_sessions) {
        std::printf("vx-cli-host: %zu sessions running, connection %d refused\n", running, fd);
        refuse(fd);
        return;
    }
    try {
        auto connection = std::make_shared<Connection>(fd, timers_);
        sessions_.push_back(Session{connection, std::thread()});
        try {
            sessions_.back().thread = std::thread([this, connection] { serve(connection); });
        } catch (...) {
            sessions_.pop_back();
            throw;
        }
    } catch (...) {
        refuse(fd);
    }
}

void TelnetServer::serve(std::shared_ptr<Connection> connection) {
    int fd = connection->fd();
    set_thread_session_link(connection);
    // The read side only, as for an idle timeout: the session sees the end
    // of its input and ends, and the client sees the close after that.
    if (limits_.login_time.count() > 0)
        connection->set_login_timer(
            timers_.start(limits_.login_time, [connection] { connection->shut(SHUT_RD); }));
    auto ms = limits_.send_timeout.count();
    timeval send_timeout{static_cast<time_t>(ms / 1000),
                         static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof(send_timeout));

    FILE *in = nullptr;
    FILE *out = nullptr;
    uint32_t rc = ops_.open(fd, &in, &out);
    if (rc == 0)
        cli_main(1, in, out);
    connection->begin_close();
    // Released before the client can see the close: a client that connects
    // again at once must find the place free.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection->released = true;
    }
    if (rc == 0)
        ops_.close(fd, &in, &out);
    else
        ::close(fd); // a failed open leaves the descriptor with us
    set_thread_session_link(nullptr);

    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection->finished = true;
    }
    session_ended_.notify_all();
}

} // namespace vx_host
