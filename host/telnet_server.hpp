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
#include <thread>

#include "timer.hpp"
#include "vx-cli/cli_server.h"

namespace vx_host {

class TelnetServer {
  public:
    // A connection that has not logged in within `login_time` is closed
    // (0: never).  The timers must outlive the server.
    TelnetServer(TimerService &timers, unsigned max_sessions, std::chrono::milliseconds login_time);
    ~TelnetServer();
    TelnetServer(const TelnetServer &) = delete;
    TelnetServer &operator=(const TelnetServer &) = delete;

    // Listens on `port` (0: a free port).  False after the library's message.
    bool listen(uint16_t port);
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
    const unsigned max_sessions_;
    const std::chrono::milliseconds login_time_;
    cli_server_ops_t ops_{};
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1}; // written once by stop(): the accepting thread ends
    std::thread acceptor_;

    std::mutex mutex_;
    std::condition_variable session_ended_;
    std::list<Session> sessions_; // joined once finished
};

} // namespace vx_host
