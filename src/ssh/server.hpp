// The SSH server: the listening socket, one thread that accepts
// connections and cuts those past their login grace time, and one thread
// per connection.
//
// A connection is admitted while the sessions that have logged in are
// fewer than the session bound, and then by the host's admission when the
// settings give one, else while those that have not logged in yet are
// fewer than their bound, in all and from the address.  At its login the
// session bound is looked at again.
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

class server {
  public:
    explicit server(const cli_ssh_settings_t &settings);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // Loads the host key, listens and starts accepting; false with the
    // reason in error.
    bool start(std::string &error);
    uint16_t port() const { return port_; }
    // Stops accepting, ends every connection and waits for their threads.
    void stop();

  private:
    struct connection_entry final : gatekeeper {
        ssh::server *server = nullptr;
        std::string address;
        int fd = -1;
        void *ticket = nullptr; // the host admission's
        std::unique_ptr<ssh::connection> connection;
        std::thread thread;
        bool logged_in_ = false; // guarded by the server's mutex_
        bool finished = false;   // guarded by the server's mutex_
        // Guards the socket against the host admission's cut once it is
        // being closed.
        std::mutex gate;
        bool fd_closed = false;

        bool logged_in() noexcept override;
        uint32_t login_failed() noexcept override;
        void closing() noexcept override;
        static void cut(void *entry);
    };

    void accept_loop();
    void admit(int fd);
    connection_entry *admit_entry(int fd, const std::string &address, const std::string &peer);
    // With mutex_ held: false (after the notice) when the connection is to
    // be refused by the server's own bounds.
    bool own_bounds_admit_locked(const std::string &address, const std::string &peer);
    // Joins the threads of connections that have ended.
    void join_finished();

    server_context context_;
    std::string address_;
    std::string key_file_;
    uint16_t port_;
    unsigned max_sessions_;
    unsigned max_prelogin_;
    unsigned max_prelogin_per_address_;
    const cli_ssh_admission_t *admission_;
    ssh_bind bind_ = nullptr;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::thread acceptor_;

    std::mutex mutex_;
    std::list<connection_entry> entries_;
};

} // namespace cli::ssh
