// An SSH client for tests and benchmarks, on libssh's client side: connect,
// log in, a shell or an exec channel, reads with deadlines
// (support/deadline_reader.hpp).
//
//   vx_test::SshClient c;
//   ASSERT_TRUE(c.connect(port, "valdrex"));
//   ASSERT_EQ(c.login_password("s3cret"), SSH_AUTH_SUCCESS);
//   ASSERT_TRUE(c.open_shell());
//   ASSERT_TRUE(c.until("Valdrex>"));
//   c.write("enable\r");
#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <string>
#include <string_view>

#include "support/deadline_reader.hpp"

namespace vx_test {

class SshClient : public DeadlineReader<SshClient> {
  public:
    static constexpr milliseconds kLimit{15000};

    SshClient() = default;
    ~SshClient() { close(); }
    SshClient(const SshClient &) = delete;
    SshClient &operator=(const SshClient &) = delete;

    // The TCP connection (from the address `from`, when one is given) and
    // the key exchange.  The host key is whatever the server shows;
    // host_key() has it.
    bool connect(uint16_t port, const std::string &user, const std::string &host = "127.0.0.1",
                 const std::string &from = "") {
        close();
        session_ = ssh_new();
        if (session_ == nullptr)
            return false;
        int verbosity = SSH_LOG_NOLOG;
        long timeout = 15;
        bool no = false;
        bool yes = true;
        unsigned port_u = port;
        user_ = user;
        ssh_options_set(session_, SSH_OPTIONS_HOST, host.c_str());
        ssh_options_set(session_, SSH_OPTIONS_PORT, &port_u);
        if (!from.empty())
            ssh_options_set(session_, SSH_OPTIONS_BINDADDR, from.c_str());
        ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());
        ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
        ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
        ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
        ssh_options_set(session_, SSH_OPTIONS_NODELAY, &yes); // as interactive clients do
        return ssh_connect(session_) == SSH_OK;
    }

    // SSH_AUTH_SUCCESS, SSH_AUTH_DENIED or SSH_AUTH_ERROR (the connection
    // is gone).
    int login_password(const std::string &password) {
        // The null user name makes libssh use the one set in connect().
        return ssh_userauth_password(session_, nullptr, password.c_str());
    }
    // Every prompt of every round gets the same password. The call after the loop over prompts
    // submits the answers; a round without prompts is simply acknowledged by it.
    int login_kbdint(const std::string &password) {
        int rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
        while (rc == SSH_AUTH_INFO) {
            for (int i = 0; i < ssh_userauth_kbdint_getnprompts(session_); ++i)
                ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned>(i), password.c_str());
            rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
        }
        return rc;
    }
    int login_key(ssh_key private_key) {
        return ssh_userauth_publickey(session_, nullptr, private_key);
    }
    // Offers the public key without signing: SSH_AUTH_SUCCESS when the
    // server would take it.
    int offer_key(ssh_key key) { return ssh_userauth_try_publickey(session_, nullptr, key); }

    // A session channel with a terminal of the size (cols 0: no pty) and a
    // shell on it.
    bool open_shell(int cols = 80, int rows = 24) {
        // The terminal has to be requested before the shell starts. After a failure the channel
        // stays allocated until close().
        if (!open_channel())
            return false;
        if (cols > 0 && ssh_channel_request_pty_size(channel_, "xterm", cols, rows) != SSH_OK)
            return false;
        return ssh_channel_request_shell(channel_) == SSH_OK;
    }
    bool open_exec(const std::string &command) {
        return open_channel() && ssh_channel_request_exec(channel_, command.c_str()) == SSH_OK;
    }
    bool open_channel() {
        channel_ = ssh_channel_new(session_);
        return channel_ != nullptr && ssh_channel_open_session(channel_) == SSH_OK;
    }

    // Repeats after a partial write: if 4 of 10 bytes are taken, the next pass sends the other 6.
    // On false, a first part may already have been sent.
    bool write(std::string_view text) {
        while (!text.empty()) {
            int n = ssh_channel_write(channel_, text.data(), static_cast<uint32_t>(text.size()));
            if (n <= 0)
                return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    const std::string &out() const { return got_; }
    const std::string &err() const { return err_; }
    // Gives -1 if the server has sent no exit status.
    int exit_status() { return ssh_channel_get_exit_status(channel_); }

    // Both handles stay owned by this object and are invalid after close().
    ssh_session session() const { return session_; }
    ssh_channel channel() const { return channel_; }

    void close() {
        // The channel goes first, because ssh_free() also releases the channels still attached to
        // its session.
        if (channel_ != nullptr) {
            ssh_channel_free(channel_);
            channel_ = nullptr;
        }
        if (session_ != nullptr) {
            ssh_disconnect(session_);
            ssh_free(session_);
            session_ = nullptr;
        }
        got_.clear();
        err_.clear();
        // Left set, it would make read_some() refuse to read from the next connection.
        ended_ = false;
    }

  private:
    friend class DeadlineReader<SshClient>;

    // Makes one short attempt to read. True means that calling again may bring more, even if
    // nothing arrived this time; false means the deadline has passed or the channel has ended.
    bool read_some(Clock::time_point deadline) {
        if (ended_)
            return false;
        // The cast drops fractions, so 0.6 ms left counts as 0 and ends the wait.
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        char buf[4096];
        // With 250 ms left it waits 100, with 40 left it waits 40. Short slices let standard error
        // be polled while standard output is quiet.
        int slice = static_cast<int>(left < 100 ? left : 100);
        int n = ssh_channel_read_timeout(channel_, buf, sizeof(buf), 0, slice);
        if (n > 0) {
            got_.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        int e = ssh_channel_read_nonblocking(channel_, buf, sizeof(buf), 1);
        if (e > 0)
            err_.append(buf, static_cast<std::size_t>(e));
        // A result of 0 can be a timeout or the end of the stream, so the channel's state decides.
        if (n < 0 || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
            // The rest of standard error.
            while ((e = ssh_channel_read_nonblocking(channel_, buf, sizeof(buf), 1)) > 0)
                err_.append(buf, static_cast<std::size_t>(e));
            ended_ = true;
            return false;
        }
        return true;
    }

    ssh_session session_ = nullptr;
    ssh_channel channel_ = nullptr;
    std::string user_;
    std::string err_;
};

} // namespace vx_test
