// The port of a session over a libssh channel, driven on the connection's
// thread with the connection's event (its session and a wake-up
// descriptor).
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "ssh/port.hpp"

namespace cli::ssh {

// What the channel's callbacks have seen, kept by the connection.
struct channel_state {
    bool eof = false;    // the client will send no more
    bool closed = false; // the client has closed the channel
    bool failed = false; // libssh failed on it, or the client sent past its window: never read again
};

// libssh's receive window of a channel (WINDOWBASE of libssh 0.10): it
// opens the window again to this much, beyond what it holds unread, after
// a read of the channel, and after a packet when little is left.
inline constexpr std::size_t kLibsshWindow = 1280000;
// The most of a client's data libssh may hold for a channel before the
// client is taken for one that ignores its window: a window and a packet
// (the first window, of 32,000 bytes, is opened to a whole one when its
// first packet comes), with room to spare for a libssh whose window is a
// little larger.
inline constexpr std::size_t kHeldMax = 2 * kLibsshWindow;

class libssh_port final : public port {
  public:
    libssh_port(ssh_session session, ssh_channel channel, ssh_event event, int wake_fd,
               channel_state &state, const std::atomic<bool> &stopping)
        : session_(session), channel_(channel), event_(event), wake_fd_(wake_fd), state_(state),
          stopping_(stopping) {}

    bool pump(int timeout_ms) override;
    long receive(char *buf, std::size_t n) override;
    bool holds_input() const override { return input_at_ < input_.size(); }
    long send(const char *data, std::size_t n) override;
    bool stopping() const override { return stopping_.load(std::memory_order_acquire); }
    void wake() override;

    // Ends the channel: the report on standard error, the exit status, EOF
    // and close; then waits (a little) for the client to close its side,
    // so that it has read everything before the connection goes.
    void finish(int exit_status, const std::string &report);

  private:
    bool alive() const;
    // Moves all the client's data that libssh holds into input_; false
    // once the channel is to be read no more.
    bool take_held();

    ssh_session session_;
    ssh_channel channel_;
    ssh_event event_;
    int wake_fd_;
    channel_state &state_;
    const std::atomic<bool> &stopping_;
    // The client's data taken from libssh that the session has not read
    // yet: at most one window.  More is taken only once it is all read,
    // so the window opens only as the session reads.
    std::string input_;
    std::size_t input_at_ = 0;
};

// True while the session's connection is up: neither closed by the client
// nor broken.
bool session_alive(ssh_session session);

// True once libssh has run out of memory on the session: its channels are
// read no more.
bool libssh_failed(ssh_session session);

// Drains the wake-up descriptor (an ssh_event_callback).
int drain_wake_fd(socket_t fd, int revents, void *userdata);

} // namespace cli::ssh
