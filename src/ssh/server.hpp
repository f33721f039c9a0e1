// The SSH server: the listening socket, one thread that accepts
// connections and cuts those past their login grace time, and one thread
// per connection.
#pragma once

#include <libssh/server.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ssh/connection.hpp"
#include "vx-cli/cli_ssh.h"

namespace cli::ssh {

class Server {
  public:
    explicit Server(const cli_ssh_settings_t &settings);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Loads the host key, listens and starts accepting; false with the
    // reason in error.
    bool start(std::string &error);
    uint16_t port() const { return port_; }
    // Stops accepting, ends every connection and waits for their threads.
    void stop();

  private:
    struct Entry {
        std::unique_ptr<Connection> connection;
        std::thread thread;
        bool finished = false; // guarded by mutex_
    };

    void accept_loop();
    void admit(int fd);
    // Joins the threads of connections that have ended.
    void join_finished();

    ServerContext context_;
    std::string address_;
    std::string key_file_;
    uint16_t port_;
    unsigned max_sessions_;
    ssh_bind bind_ = nullptr;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::thread acceptor_;

    std::mutex mutex_;
    std::list<Entry> entries_;
};

} // namespace cli::ssh
