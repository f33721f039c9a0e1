// One client connection of the SSH server, on a thread of its own: the key
// exchange and the login, then sessions one at a time: a channel's request,
// the library session itself (channel_session) and the end of the channel.
// A client may open channels while no session runs (a few at most: as
// paramiko's exec_command opens one for every command, also before its
// last one has quite closed); one opened while a session runs is refused.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ssh/libssh_port.hpp"
#include "ssh/log.hpp"

namespace cli::ssh {

class channel_session;

// What every connection of a server reads.
struct server_context {
    notice_log log{nullptr, nullptr};
    std::string authorized_keys_dir;
    uint32_t idle_ms = 0;
    uint32_t grace_ms = 0;
    uint32_t attempts = 3;
    uint32_t delay_ms = 1000;
    uint32_t send_timeout_ms = 10000;
};

// The server's side of a connection's login: the session bound and the
// admission of connections that have not logged in.
class gatekeeper {
  public:
    // The login has gone through; false when the connection must not have
    // its session (the sessions are all taken, or it has been cut).
    virtual bool logged_in() noexcept = 0;
    // A login has failed: the milliseconds to wait before the answer.
    virtual uint32_t login_failed() noexcept = 0;
    // The socket is about to be closed: nothing may shut it down any more.
    virtual void closing() noexcept = 0;

  protected:
    ~gatekeeper() = default;
};

class connection {
  public:
    using clock = std::chrono::steady_clock;

    // Takes the session (accepted on `fd`, which the session owns).  The
    // gatekeeper (nullptr: none) must outlive the connection.
    connection(const server_context &context, ssh_session session, int fd, std::string peer,
               gatekeeper *gatekeeper = nullptr);
    ~connection();
    connection(const connection &) = delete;
    connection &operator=(const connection &) = delete;

    // Serves the connection to its end; on the connection's thread.
    void run() noexcept;
    // The server stops: the session ends, a login in progress is cut.
    void stop() noexcept;
    // Cuts a connection that has not started its session within the
    // login grace time; called now and then by the server's thread.
    void check_grace(clock::time_point now) noexcept;
    const std::string &peer() const { return peer_; }

  private:
    enum class request_kind { none, shell, exec };

    // The key exchange; false: the connection is over.
    bool key_exchange();
    // Waits for the login, a channel and its request; the slot of that
    // channel, or nullptr: nothing more to run.
    struct channel_slot;
    channel_slot *next_request();
    // Runs the session of the channel; false when the client is gone or
    // has stopped reading, so that the connection is to end.
    bool serve(channel_slot &slot);
    // Frees the channel (after its session, or closed unused).
    void drop_channel(const channel_slot *slot);
    static constexpr std::size_t kMaxChannels = 4;

    // One session channel and what its requests asked for (the userdata of
    // its callbacks).
    struct channel_slot {
        connection *owner = nullptr;
        ssh_channel channel = nullptr;
        ssh_channel_callbacks_struct callbacks{};
        channel_state state;
        request_kind request = request_kind::none;
        std::string command;
        uint32_t cols = 0;
        uint32_t rows = 0;
        channel_session *running = nullptr; // the session on it, while it runs
        bool ended = false;                // its session is over: it is closing
        channel_slot() = default;
        channel_slot(const channel_slot &) = delete;
        channel_slot &operator=(const channel_slot &) = delete;
        ~channel_slot();
    };
    void close_connection() noexcept;
    // Shuts the socket down (it stays open) unless it is being closed.
    void shut() noexcept;
    // Counts a failed login and waits the delay; false once no more
    // attempts are left (the connection is then closed).
    bool failed_login(const char *user, const char *method);
    // False when the gatekeeper refuses the login (the connection is then
    // closed).
    bool logged_in(const char *user, uint8_t privilege, const char *method);

    static int on_password(ssh_session, const char *user, const char *password, void *self);
    static int on_pubkey(ssh_session, const char *user, struct ssh_key_struct *key,
                         char signature_state, void *self);
    static ssh_channel on_channel_open(ssh_session, void *self);
    static int on_message(ssh_session, ssh_message message, void *self);
    // Channel callbacks: their userdata is the channel_slot.
    static int on_pty(ssh_session, ssh_channel, const char *term, int cols, int rows, int px_w,
                      int px_h, void *slot);
    static int on_shell(ssh_session, ssh_channel, void *slot);
    static int on_exec(ssh_session, ssh_channel, const char *command, void *slot);
    static int on_env(ssh_session, ssh_channel, const char *name, const char *value, void *slot);
    static int on_window_change(ssh_session, ssh_channel, int cols, int rows, int px_w, int px_h,
                                void *slot);
    static int on_subsystem(ssh_session, ssh_channel, const char *name, void *slot);
    static void on_eof(ssh_session, ssh_channel, void *slot);
    static int on_data(ssh_session, ssh_channel, void *data, uint32_t len, int is_stderr,
                       void *slot);
    // The client has sent more than its window: the connection is cut.
    void overran();
    static void on_close(ssh_session, ssh_channel, void *slot);

    // What libssh has read of the client, as payloads, and its figures
    // after the last packet a callback of ours (or a poll) saw: the size
    // of the packet a callback runs on, when it is the only one since.
    void saw_packet() noexcept;
    // The length of the command of the exec request being handled, or -1
    // when other packets came since the last one seen.
    long exec_command_length() const noexcept;
    ssh_counter_struct received_{};
    uint64_t seen_bytes_ = 0;
    uint64_t seen_packets_ = 0;

    const server_context &context_;
    gatekeeper *const gatekeeper_;
    ssh_session session_;
    const int fd_;
    const std::string peer_;
    // Until when the next session must have started (steady clock ticks).
    std::atomic<clock::rep> grace_end_;
    int wake_fd_ = -1;
    ssh_event event_ = nullptr;
    ssh_server_callbacks_struct server_callbacks_{};
    std::vector<std::unique_ptr<channel_slot>> slots_; // the channels open
    channel_slot *running_ = nullptr;                  // the one whose session runs
    bool accepting_channels_ = true;           // false once the connection closes

    // The login.
    uint8_t privilege_ = 0;
    std::string account_; // the account logged in, for the session list
    std::string kbdint_user_; // the name of a keyboard-interactive login in progress
    unsigned failures_ = 0;
    unsigned key_offers_ = 0; // public keys offered without a signature
    // The most offers a connection makes: a client offers the keys it
    // has in turn (OpenSSH's server takes 6 attempts of any kind).
    static constexpr unsigned kKeyOffersMax = 10;
    std::atomic<bool> give_up_{false}; // also set by the grace check

    std::atomic<bool> stopping_{false};
    std::atomic<bool> in_session_{false};
    std::mutex mutex_; // guards closing_ and the wait of a failed login
    std::condition_variable stop_signal_;
    bool closing_ = false;
};

} // namespace cli::ssh
