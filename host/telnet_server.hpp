// The host's telnet server: the library's telnet operation table driven by
// one accepting thread and one thread per connection.
//
// A connection waits to log in until its login is over (at once with the
// login off): the host's admission (admission.hpp) bounds those, with the
// SSH server's, apart from the sessions that have logged in, so that
// connections that never log in (silent, or typing a byte now and then)
// cannot lock real users out:
// - beyond the session bound, a new connection is told so and closed;
// - a connection the admission refuses is told so and closed, one it pushes
//   out to make room is told so and closed;
// - a connection that has not logged in within the login time is closed.
// Failed logins are answered after the admission's delay for the address
// (which grows with its failures over telnet and SSH), and each is told in
// a notice with the address.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "admission.hpp"
#include "notices.hpp"
#include "timer.hpp"
#include "vx-cli/cli_server.h"

namespace vx_host {

class TelnetServer {
  public:
    struct Limits {
        unsigned max_sessions = 4;
        // A connection that has not logged in by then is closed (0: never).
        std::chrono::milliseconds login_time{0};
        // A write to a client that makes no progress for this long fails: a
        // client that stops reading must not hold its session thread, nor
        // the timer thread (which writes the timeout message), for good.
        std::chrono::milliseconds send_timeout{10000};
        // The library's own delay after a failed login (the growing delay
        // per address adds to it up to the admission's figure).
        std::chrono::milliseconds failure_delay{1000};
    };

    // The timers, the notices and the admission must outlive the server.
    TelnetServer(TimerService &timers, Notices &notices, Admission &admission,
                 const Limits &limits);
    ~TelnetServer();
    TelnetServer(const TelnetServer &) = delete;
    TelnetServer &operator=(const TelnetServer &) = delete;

    // Listens on `port` (0: a free port) on every IPv6 and IPv4 address (on
    // every IPv4 address where the system has no IPv6), or on `address`
    // alone (numeric IPv4 or IPv6).  False, with `error` saying why, when it
    // cannot.
    bool listen(uint16_t port, const std::optional<std::string> &address, std::string &error);
    uint16_t port() const;
    // Starts accepting connections (and hears the logins).  False when the
    // thread cannot start.
    bool start();
    // Stops accepting, ends every session and waits for their threads.
    void stop();

  private:
    class Connection;
    struct Session {
        std::shared_ptr<Connection> connection;
        std::thread thread;
    };

    void accept_loop();
    void admit(int fd, const std::string &address);
    // With the lock held: the sessions that have logged in.
    unsigned sessions_locked() const;
    void serve(std::shared_ptr<Connection> connection);
    void join_finished();
    // The login of a waiting connection is over: it becomes a session, or
    // is told that the sessions are all taken and closed.
    void logged_in(Connection &connection);
    void login_attempt(Connection &connection, const char *name, bool admitted);
    static void on_login_attempt(cli_shell_t *shell, const char *name, uint32_t admitted);

    TimerService &timers_;
    Notices &notices_;
    const Limits limits_;
    Admission &admission_;
    cli_server_ops_t ops_{};
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1}; // written once by stop(): the accepting thread ends
    std::thread acceptor_;
    uint64_t accepted_ = 0; // the accepting thread's count: the connections' order

    mutable std::mutex mutex_;
    std::condition_variable session_ended_;
    std::list<Session> sessions_; // joined once finished

    static thread_local Connection *current_; // the connection of this session thread
};

} // namespace vx_host
