// The host's telnet server: the library's telnet operation table driven by
// one accepting thread and one thread per session, with a bound on the
// number of sessions.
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

#include "timer.hpp"
#include "vx-cli/cli_server.h"

namespace vx_host {

class TelnetServer {
  public:
    struct Limits {
        unsigned max_sessions;
        // A connection that has not logged in by then is closed (0: never).
        std::chrono::milliseconds login_time;
        // A write to a client that makes no progress for this long fails: a
        // client that stops reading must not hold its session thread, nor
        // the timer thread (which writes the timeout message), for good.
        std::chrono::milliseconds send_timeout;
    };

    // The timers must outlive the server.
    TelnetServer(TimerService &timers, const Limits &limits);
    ~TelnetServer();
    TelnetServer(const TelnetServer &) = delete;
    TelnetServer &operator=(const TelnetServer &) = delete;

    // Listens on `port` (0: a free port) on every address, through the
    // library, or on `address` alone (IPv4, dotted).  False, with `error`
    // saying why, when it cannot.
    bool listen(uint16_t port, const std::optional<std::string> &address, std::string &error);
    uint16_t port() const;
    // Starts accepting connections.  False when the thread cannot start.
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
    void admit(int fd);
    void serve(std::shared_ptr<Connection> connection);
    void join_finished();

    TimerService &timers_;
    const Limits limits_;
    cli_server_ops_t ops_{};
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1}; // written once by stop(): the accepting thread ends
    std::thread acceptor_;

    std::mutex mutex_;
    std::condition_variable session_ended_;
    std::list<Session> sessions_; // joined once finished
};

} // namespace vx_host
