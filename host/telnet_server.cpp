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
#include <map>
#include <vector>

#include "sessions.hpp"
#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_telnet.h"
#include "vx-cli/cli_user.h"

namespace vx_host {

namespace {

const char kTooMany[] = "Too many sessions, try again later\r\n";
const char kTooManyWaiting[] = "Too many connections waiting to log in, try again later\r\n";

// Tells the client why and closes the connection.  Bytes the client has
// already sent are read first: closing with unread bytes would reset the
// connection, and the client could lose the line.
void refuse(int fd, const char *why) {
    ::send(fd, why, std::strlen(why), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    char sink[256];
    while (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
}

// The peer's address; an IPv4 client of the socket that listens on both
// shows as IPv4.
std::string address_text(const sockaddr_storage &peer) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(peer).sin_addr, text,
                  sizeof(text));
    } else if (peer.ss_family == AF_INET6) {
        const in6_addr &a6 = reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6))
            inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof(text));
        else
            inet_ntop(AF_INET6, &a6, text, sizeof(text));
    }
    return text;
}

// A name as typed, fit for a line of the log: control and non-ASCII bytes
// (a terminal's escape sequences) shown as '?'.
std::string printable(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        auto c = static_cast<unsigned char>(*p);
        out.push_back(c >= 32 && c < 127 ? static_cast<char>(c) : '?');
    }
    return out;
}

std::string plural(unsigned n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

thread_local TelnetServer::Connection *TelnetServer::current_ = nullptr;

// One connection.  The descriptor is shut down (never closed) from other
// threads, and only while the session thread has not begun to close it.
class TelnetServer::Connection final : public SessionLink {
  public:
    Connection(TelnetServer &server, int fd, std::string address, uint64_t order)
        : server_(server), fd_(fd), address_(std::move(address)), order_(order) {}

    TelnetServer &server_of() const { return server_; }
    int fd() const { return fd_; }
    const std::string &address() const { return address_; }
    uint64_t order() const { return order_; }

    void shut(int how) noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!closing_)
                ::shutdown(fd_, how);
            shut_ = true;
        }
        shut_changed_.notify_all();
    }

    // Tells the client why, and ends the connection.
    void refuse(const char *why) noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!closing_) {
                ::send(fd_, why, std::strlen(why), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::shutdown(fd_, SHUT_RDWR);
            }
            shut_ = true;
        }
        shut_changed_.notify_all();
    }

    // Waits, but no longer than until the connection is shut down.
    void pause(std::chrono::milliseconds delay) noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        shut_changed_.wait_for(lock, delay, [this] { return shut_; });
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

    // The login is over (or Enter was pressed: only the first call counts).
    void session_started() noexcept override {
        cancel_login_timer();
        if (!started_) {
            started_ = true;
            server_.logged_in(*this);
        }
    }

    // The session has printed its timeout message: end its read at once
    // rather than at the client's next key.
    void session_timed_out() noexcept override { shut(SHUT_RD); }

    // Guarded by the server's mutex.
    Admission::Ticket ticket = 0; // its place among those waiting to log in
    bool waiting = true;   // not logged in yet
    bool released = false; // no longer counted against any bound
    bool finished = false; // the thread is done and can be joined

  private:
    void cancel_login_timer() noexcept {
        uint64_t handle;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handle = login_timer_;
            login_timer_ = 0;
        }
        server_.timers_.stop(handle);
    }

    TelnetServer &server_;
    const int fd_;
    const std::string address_;
    const uint64_t order_;
    bool started_ = false; // the session thread's own
    std::mutex mutex_;
    std::condition_variable shut_changed_;
    bool closing_ = false;
    bool shut_ = false;
    uint64_t login_timer_ = 0;
};

TelnetServer::TelnetServer(TimerService &timers, Notices &notices, Admission &admission,
                           const Limits &limits)
    : timers_(timers), notices_(notices), limits_(limits), admission_(admission) {
    cli_init_telnet_server(&ops_);
}

TelnetServer::~TelnetServer() {
    stop();
}

namespace {

// A listening socket on the numeric address (IPv4 or IPv6) and port, made
// close-on-exec with SO_REUSEADDR and a long queue of connections not yet
// accepted: in a storm of connections that are refused at once, a real
// user's connection must find a place in it rather than wait for a retry.
// "::" listens on IPv6 and IPv4 both.  -1 with errno set.
int listen_on(const std::string &address, uint16_t port) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    auto &a4 = reinterpret_cast<sockaddr_in &>(addr);
    auto &a6 = reinterpret_cast<sockaddr_in6 &>(addr);
    if (::inet_pton(AF_INET, address.c_str(), &a4.sin_addr) == 1) {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(port);
        len = sizeof(a4);
    } else if (::inet_pton(AF_INET6, address.c_str(), &a6.sin6_addr) == 1) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(port);
        len = sizeof(a6);
    } else {
        errno = EINVAL;
        return -1;
    }
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    int dual = address == "::" ? 0 : 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        (addr.ss_family == AF_INET6 &&
         ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &dual, sizeof(dual)) != 0) ||
        ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), len) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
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
    const std::string where = address.value_or("::");
    listen_fd_ = listen_on(where, port);
    // A system without IPv6: every IPv4 address.
    if (listen_fd_ < 0 && !address && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL))
        listen_fd_ = listen_on("0.0.0.0", port);
    if (listen_fd_ < 0) {
        error = (address ? "cannot listen on " + *address + " port "
                         : std::string("cannot listen on telnet port ")) +
                std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // Non-blocking: a connection that goes away between the wake-up and the
    // accept must not leave the accepting thread blocked.
    int flags = ::fcntl(listen_fd_, F_GETFL);
    ::fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK);
    return true;
}

uint16_t TelnetServer::port() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
}

bool TelnetServer::start() {
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0)
        return false;
    try {
        acceptor_ = std::thread([this] { accept_loop(); });
    } catch (...) {
        return false;
    }
    cli_user_login_hook_set(on_login_attempt);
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
    cli_user_login_hook_set(nullptr);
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
        // The host accepts by itself rather than through the table's accept,
        // which prints on standard output as it goes and does not tell the
        // peer's address.
        sockaddr_storage peer{};
        socklen_t len = sizeof(peer);
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                errno == ECONNABORTED)
                continue;
            // Out of descriptors or memory, the pending connection stays
            // readable: wait a little rather than spin on it.
            notices_.repeated("accepting a connection failed: " + std::string(std::strerror(errno)));
            ::poll(nullptr, 0, 100);
            continue;
        }
        admit(fd, address_text(peer));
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

unsigned TelnetServer::sessions_locked() const {
    unsigned sessions = 0;
    for (const Session &s : sessions_)
        sessions += !s.connection->released && !s.connection->waiting ? 1 : 0;
    return sessions;
}

void TelnetServer::admit(int fd, const std::string &address) {
    join_finished();
    std::lock_guard<std::mutex> lock(mutex_);
    const unsigned sessions = sessions_locked();
    if (sessions >= limits_.max_sessions) {
        notices_.repeated("connection refused: " + plural(sessions, "session", "sessions") +
                          " running");
        refuse(fd, kTooMany);
        return;
    }
    std::shared_ptr<Connection> connection;
    try {
        connection = std::make_shared<Connection>(*this, fd, address, ++accepted_);
    } catch (...) {
        notices_.repeated("connection from " + address + " refused: no memory");
        refuse(fd, kTooMany);
        return;
    }
    // Pushed out to make room: told so, and its session ends.
    Admission::Verdict verdict =
        admission_.enter(address, [connection] { connection->refuse(kTooManyWaiting); });
    if (!verdict.notice.empty())
        notices_.repeated(verdict.notice);
    if (verdict.ticket == 0) {
        refuse(fd, kTooManyWaiting);
        return;
    }
    connection->ticket = verdict.ticket;
    try {
        sessions_.push_back(Session{connection, std::thread()});
        try {
            sessions_.back().thread = std::thread([this, connection] { serve(connection); });
        } catch (...) {
            sessions_.pop_back();
            throw;
        }
    } catch (...) {
        admission_.leave(verdict.ticket);
        notices_.repeated("connection from " + address + " refused: no memory or thread");
        refuse(fd, kTooMany);
        return;
    }
    // The text of the library's own accept.
    notices_.say("Accepted Connection From " + std::to_string(fd) + ": " + address + " ");
}

void TelnetServer::logged_in(Connection &connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection.released || !connection.waiting)
        return;
    // Pushed out to make room just before: it is closing already.
    if (!admission_.logged_in(connection.ticket)) {
        connection.released = true;
        return;
    }
    const unsigned sessions = sessions_locked();
    if (sessions >= limits_.max_sessions) {
        // Other connections logged in first.
        connection.released = true;
        connection.refuse(kTooMany);
        notices_.repeated("connection from " + connection.address() + " closed after its login: " +
                          plural(sessions, "session", "sessions") + " running");
        return;
    }
    connection.waiting = false;
}

void TelnetServer::on_login_attempt(cli_shell_t *, const char *name, uint32_t admitted) {
    // Only the sessions of this server's connections (not the console's).
    if (Connection *connection = current_)
        connection->server_of().login_attempt(*connection, name, admitted != 0);
}

void TelnetServer::login_attempt(Connection &connection, const char *name, bool admitted) {
    try {
        // Only the names of accounts are told: what was typed for an unknown
        // name may be a password typed at the wrong question.
        const bool known = cli_user_exist(name) != 0;
        const std::string who = known ? "user " + printable(name) : std::string("an unknown user");
        if (admitted) {
            notices_.say("vx-cli-host: " + who + " logged in from " + connection.address());
            return;
        }
        std::chrono::milliseconds wait = admission_.failed(connection.address());
        notices_.say("vx-cli-host: login failed for " + who + " from " + connection.address());
        // The library waits its own delay after this; the rest of the
        // address's delay is waited here.
        if (wait > limits_.failure_delay)
            connection.pause(wait - limits_.failure_delay);
    } catch (...) {
    }
}

void TelnetServer::serve(std::shared_ptr<Connection> connection) {
    int fd = connection->fd();
    set_thread_session_link(connection);
    SessionWatch::set_thread_origin("telnet", connection->address());
    current_ = connection.get();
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
        admission_.leave(connection->ticket);
    }
    if (rc == 0)
        ops_.close(fd, &in, &out);
    else
        ::close(fd); // a failed open leaves the descriptor with us
    current_ = nullptr;
    set_thread_session_link(nullptr);

    {
        std::lock_guard<std::mutex> lock(mutex_);
        connection->finished = true;
    }
    session_ended_.notify_all();
}

} // namespace vx_host
