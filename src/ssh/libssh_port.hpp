// The Port of a session over a libssh channel, driven on the connection's
// thread with the connection's event (its session and a wake-up
// descriptor).
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <string>

#include "ssh/port.hpp"

namespace cli::ssh {

// What the channel's callbacks have seen, kept by the connection.
struct ChannelState {
    bool eof = false;    // the client will send no more
    bool closed = false; // the client has closed the channel
};

class LibsshPort final : public Port {
  public:
    LibsshPort(ssh_session session, ssh_channel channel, ssh_event event, int wake_fd,
               const ChannelState &state, const std::atomic<bool> &stopping)
        : session_(session), channel_(channel), event_(event), wake_fd_(wake_fd), state_(state),
          stopping_(stopping) {}

    bool pump(int timeout_ms) override;
    long receive(char *buf, std::size_t n) override;
    long send(const char *data, std::size_t n) override;
    bool stopping() const override { return stopping_.load(std::memory_order_acquire); }
    void wake() override;

    // Ends the channel: the report on standard error, the exit status, EOF
    // and close; then waits (a little) for the client to close its side,
    // so that it has read everything before the connection goes.
    void finish(int exit_status, const std::string &report);

  private:
    bool alive() const;

    ssh_session session_;
    ssh_channel channel_;
    ssh_event event_;
    int wake_fd_;
    const ChannelState &state_;
    const std::atomic<bool> &stopping_;
};

// True while the session's connection is up: neither closed by the client
// nor broken.
bool session_alive(ssh_session session);

// Drains the wake-up descriptor (an ssh_event_callback).
int drain_wake_fd(socket_t fd, int revents, void *userdata);

} // namespace cli::ssh
