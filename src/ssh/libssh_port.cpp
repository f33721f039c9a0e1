#include "ssh/libssh_port.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace cli::ssh {

namespace {

// How long the end of a channel waits for the client's close.
constexpr auto kCloseWait = std::chrono::milliseconds(2000);

} // namespace

int drain_wake_fd(socket_t fd, int, void *) {
    // Unread, the eventfd would stay readable and make the following polls return at once.
    eventfd_t value = 0;
    (void)::eventfd_read(fd, &value);
    return 0;
}

bool session_alive(ssh_session session) {
    return ssh_is_connected(session) != 0 &&
           (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

bool libssh_failed(ssh_session session) {
    // A buffer that libssh could not grow is gone (freed, its pointer
    // cleared); the next read of its channel would crash.  Its only sign is
    // the session's error.
    return ssh_get_error_code(session) == SSH_FATAL &&
           std::strstr(ssh_get_error(session), "Out of memory") != nullptr;
}

bool libssh_port::alive() const { return session_alive(session_); }

bool libssh_port::pump(int timeout_ms) {
    if (!alive())
        return false;
    // An error of the poll shows in the session's state.
    (void)ssh_event_dopoll(event_, timeout_ms);
    return alive();
}

// libssh opens the window again after every read of a channel, to a whole
// window beyond what it still holds: reading a little at a time of what it
// holds would let a client send without end, faster than the session
// reads.  So all it holds is taken at once, and nothing more until the
// session has read all of that: the client has at most a window in
// flight or held by libssh, and the session at most a window to read.
long libssh_port::receive(char *buf, std::size_t n) {
    if (state_.failed || state_.closed || ssh_channel_is_closed(channel_))
        return -1;
    if (input_at_ == input_.size() && !take_held())
        return -1;
    std::size_t len = std::min(n, input_.size() - input_at_);
    if (len == 0)
        return ssh_channel_is_eof(channel_) ? -1 : 0;
    std::memcpy(buf, input_.data() + input_at_, len);
    input_at_ += len;
    if (input_at_ == input_.size()) {
        input_.clear();
        input_at_ = 0;
    }
    return static_cast<long>(len);
}

bool libssh_port::take_held() {
    input_.clear();
    input_at_ = 0;
    if (!alive() || libssh_failed(session_)) {
        state_.failed = true;
        return false;
    }
    // How much libssh holds (with the traffic that has come in handled).
    int held = ssh_channel_poll(channel_, 0);
    if (held == SSH_EOF)
        return false;
    if (held < 0 || static_cast<std::size_t>(held) > kHeldMax) {
        state_.failed = true;
        return false;
    }
    if (held == 0)
        return true;
    input_.resize(static_cast<std::size_t>(held));
    int got = ssh_channel_read_nonblocking(channel_, input_.data(), static_cast<uint32_t>(held), 0);
    if (got < 0) {
        input_.clear();
        state_.failed = true;
        return false;
    }
    input_.resize(static_cast<std::size_t>(got));
    return true;
}

long libssh_port::send(const char *data, std::size_t n) {
    if (state_.closed || ssh_channel_is_closed(channel_) || !alive())
        return -1;
    uint32_t window = ssh_channel_window_size(channel_);
    if (window == 0)
        return 0;
    auto len = static_cast<uint32_t>(std::min<std::size_t>({n, window, 1u << 20}));
    int sent = ssh_channel_write(channel_, data, len);
    return sent < 0 ? -1 : sent;
}

void libssh_port::wake() {
    (void)::eventfd_write(wake_fd_, 1);
}

void libssh_port::finish(int exit_status, const std::string &report) {
    if (state_.closed || ssh_channel_is_closed(channel_) || !alive())
        return;
    const char *data = report.data();
    std::size_t left = report.size();
    auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        uint32_t window = ssh_channel_window_size(channel_);
        if (window == 0) {
            if (!pump(100))
                return;
            continue;
        }
        auto len = static_cast<uint32_t>(std::min<std::size_t>(left, window));
        int sent = ssh_channel_write_stderr(channel_, data, len);
        if (sent < 0)
            return;
        data += sent;
        left -= static_cast<std::size_t>(sent);
    }
    ssh_channel_request_send_exit_status(channel_, exit_status);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    ssh_blocking_flush(session_, static_cast<int>(kCloseWait.count()));
    while (!state_.closed && alive() && std::chrono::steady_clock::now() < deadline)
        pump(100);
}

} // namespace cli::ssh
