/*
 * Moves a session's bytes over one libssh channel. pump() polls the event, which lets libssh
 * process packets and run callbacks; receive() and send() return 0 when nothing can move now and
 * -1 at the end, so a caller pumps between tries. finish() sends the report and closes the
 * channel, within time limits.
 */
#include "ssh/libssh_port.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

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

bool LibsshPort::alive() const { return session_alive(session_); }

bool LibsshPort::pump(int timeout_ms) {
    if (!alive())
        return false;
    // An error of the poll shows in the session's state.
    (void)ssh_event_dopoll(event_, timeout_ms);
    return alive();
}

long LibsshPort::receive(char *buf, std::size_t n) {
    if (state_.closed || ssh_channel_is_closed(channel_))
        return -1;
    int got = ssh_channel_read_nonblocking(channel_, buf, static_cast<uint32_t>(std::min<std::size_t>(n, 1u << 20)), 0);
    if (got > 0)
        return got;
    // Tested after the read, so that bytes still buffered when the client sent EOF are delivered
    // first.
    if (got == SSH_ERROR || got == SSH_EOF || ssh_channel_is_eof(channel_) || !alive())
        return -1;
    return 0;
}

long LibsshPort::send(const char *data, std::size_t n) {
    if (state_.closed || ssh_channel_is_closed(channel_) || !alive())
        return -1;
    uint32_t window = ssh_channel_window_size(channel_);
    // The client has granted no room; writing now could wait for it inside libssh.
    if (window == 0)
        return 0;
    // May send less than asked: with n 5000 and a window of 2000, 2000 bytes go and the caller
    // keeps the rest.
    auto len = static_cast<uint32_t>(std::min<std::size_t>({n, window, 1u << 20}));
    int sent = ssh_channel_write(channel_, data, len);
    return sent < 0 ? -1 : sent;
}

void LibsshPort::wake() {
    (void)::eventfd_write(wake_fd_, 1);
}

void LibsshPort::finish(int exit_status, const std::string &report) {
    if (state_.closed || ssh_channel_is_closed(channel_) || !alive())
        return;
    const char *data = report.data();
    std::size_t left = report.size();
    // Shared by the report and the last wait: a report that takes 1.5 s leaves at most 0.5 s for
    // the client's close, less what the flush uses.
    auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        uint32_t window = ssh_channel_window_size(channel_);
        if (window == 0) {
            // Polling lets the client's window adjustment come in.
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
    // The status has to go before the close, after which the channel carries nothing more from
    // this side.
    ssh_channel_request_send_exit_status(channel_, exit_status);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
    ssh_blocking_flush(session_, static_cast<int>(kCloseWait.count()));
    while (!state_.closed && alive() && std::chrono::steady_clock::now() < deadline)
        pump(100);
}

} // namespace cli::ssh
