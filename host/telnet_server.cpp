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

std::string address_text(const sockaddr_storage &peer) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(peer).sin_addr, text,
                  sizeof(text));
    else if (peer.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr, text,
                  sizeof(text));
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

struct TelnetServer::Counts {
    unsigned sessions = 0;      // logged in
    unsigned waiting = 0;       // not logged in yet
    unsigned from_address = 0;  // of those, from the address asked about
};

TelnetServer::TelnetServer(TimerService &timers, Notices &notices, const Limits &limits)
    : timers_(timers), notices_(notices), limits_(limits) {
    cli_init_telnet_server(&ops_);
}

TelnetServer::~TelnetServer() {
    stop();
}

namespace {

// A listening socket on one address, made as the library makes its own on
// every address (close-on-exec, SO_REUSEADDR); -1 with errno set.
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
        // A longer queue of connections not yet accepted than the
        // library's (listen_on's is as long already): in a storm of
        // connections that are refused at once, a real user's connection
        // must find a place in it rather than wait for a retry.
        ::listen(listen_fd_, SOMAXCONN);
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

TelnetServer::Counts TelnetServer::count_locked(const std::string &address) const {
    Counts counts;
    for (const Session &s : sessions_) {
        const Connection &c = *s.connection;
        if (c.released)
            continue;
        if (!c.waiting) {
            ++counts.sessions;
        } else {
            ++counts.waiting;
            counts.from_address += c.address() == address ? 1 : 0;
        }
    }
    return counts;
}

bool TelnetServer::make_room_locked(const Counts &counts) {
    // The address with the most waiting connections (of two as busy, the
    // one with the older connection), and its oldest.
    struct Busy {
        unsigned waiting = 0;
        Connection *oldest = nullptr;
    };
    std::map<std::string, Busy> by_address;
    for (const Session &s : sessions_) {
        Connection &c = *s.connection;
        if (c.released || !c.waiting)
            continue;
        Busy &b = by_address[c.address()];
        ++b.waiting;
        if (b.oldest == nullptr || c.order() < b.oldest->order())
            b.oldest = &c;
    }
    const Busy *busiest = nullptr;
    for (const auto &[addr, b] : by_address)
        if (busiest == nullptr || b.waiting > busiest->waiting ||
            (b.waiting == busiest->waiting && b.oldest->order() < busiest->oldest->order()))
            busiest = &b;
    // Room is made only for an address with fewer waiting than the busiest:
    // connections from one address cannot push out each other, nor those of
    // an address as busy.
    if (busiest == nullptr || busiest->waiting <= counts.from_address)
        return false;
    Connection *victim = busiest->oldest;
    victim->released = true;
    victim->refuse(kTooManyWaiting);
    notices_.repeated("connection from " + victim->address() + " closed to make room: " +
                      plural(counts.waiting, "connection", "connections") +
                      " waiting to log in");
    return true;
}

void TelnetServer::admit(int fd, const std::string &address) {
    join_finished();
    std::lock_guard<std::mutex> lock(mutex_);
    const Counts counts = count_locked(address);
    if (counts.sessions >= limits_.max_sessions) {
        notices_.repeated("connection refused: " +
                          plural(counts.sessions, "session", "sessions") + " running");
        refuse(fd, kTooMany);
        return;
    }
    if (counts.from_address >= limits_.max_waiting_per_address) {
        notices_.repeated("connection from " + address + " refused: " +
                          plural(counts.from_address, "connection", "connections") +
                          " from it waiting to log in");
        refuse(fd, kTooManyWaiting);
        return;
    }
    if (counts.waiting >= limits_.max_waiting && !make_room_locked(counts)) {
        notices_.repeated("connection from " + address + " refused: " +
                          plural(counts.waiting, "connection", "connections") +
                          " waiting to log in");
        refuse(fd, kTooManyWaiting);
        return;
    }
    try {
        auto connection = std::make_shared<Connection>(*this, fd, address, ++accepted_);
        sessions_.push_back(Session{connection, std::thread()});
        try {
            sessions_.back().thread = std::thread([this, connection] { serve(connection); });
        } catch (...) {
            sessions_.pop_back();
            throw;
        }
    } catch (...) {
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
    const Counts counts = count_locked(connection.address());
    if (counts.sessions >= limits_.max_sessions) {
        // Other connections logged in first.
        connection.released = true;
        connection.refuse(kTooMany);
        notices_.repeated("connection from " + connection.address() + " closed after its login: " +
                          plural(counts.sessions, "session", "sessions") + " running");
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
        std::chrono::milliseconds wait = backoff_.failed(connection.address());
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
