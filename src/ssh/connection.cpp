#include "ssh/connection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "ssh/authorized_keys.hpp"
#include "ssh/channel_session.hpp"
#include "vx-cli/cli_user.h"

namespace cli::ssh {

namespace {

connection *self_of(void *p) {
    return static_cast<connection *>(p);
}

// The account as a notice may name it: only a name that exists, so that a
// password typed as the name never reaches the log.
std::string account_shown(const char *user) {
    if (user != nullptr && cli_user_exist(user) != 0)
        return std::string("account ") + user;
    return "an unknown account";
}

} // namespace

connection::connection(const server_context &context, ssh_session session, int fd, std::string peer,
                       gatekeeper *gatekeeper)
    : context_(context), gatekeeper_(gatekeeper), session_(session), fd_(fd), peer_(std::move(peer)),
      grace_end_((clock::now() + std::chrono::milliseconds(context.grace_ms)).time_since_epoch().count()),
      // Made before the thread starts: stop() may write to it from then on.
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

connection::~connection() {
    close_connection();
}

void connection::run() noexcept {
    try {
        if (wake_fd_ >= 0 && key_exchange()) {
            while (channel_slot *slot = next_request()) {
                bool more = serve(*slot);
                // A channel the client has not closed yet stays, and
                // counts, until it does: libssh would keep it all the same.
                if (!more || slot->state.closed)
                    drop_channel(slot);
                if (!more)
                    break;
                grace_end_ = (clock::now() + std::chrono::milliseconds(context_.grace_ms))
                                 .time_since_epoch()
                                 .count();
                in_session_.store(false, std::memory_order_release);
            }
        }
    } catch (...) {
    }
    close_connection();
}

void connection::stop() noexcept {
    {
        // The descriptors are closed by the connection's thread once it is
        // closing: they are touched only before, under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true, std::memory_order_release);
        if (!closing_) {
            if (in_session_.load(std::memory_order_acquire)) {
                // The session sees it at once and ends as if its input had
                // ended.
                if (wake_fd_ >= 0)
                    (void)::eventfd_write(wake_fd_, 1);
            } else {
                ::shutdown(fd_, SHUT_RDWR);
            }
        }
    }
    stop_signal_.notify_all();
}

void connection::check_grace(clock::time_point now) noexcept {
    if (context_.grace_ms == 0 || in_session_.load(std::memory_order_acquire) ||
        now.time_since_epoch().count() < grace_end_.load())
        return;
    if (give_up_.exchange(true))
        return;
    context_.log.notice("ssh: " + peer_ + ": no session within the login grace time, closed");
    shut();
}

void connection::shut() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closing_)
        ::shutdown(fd_, SHUT_RDWR);
}

bool connection::key_exchange() {
    ssh_callbacks_init(&server_callbacks_);
    server_callbacks_.userdata = this;
    server_callbacks_.auth_password_function = on_password;
    server_callbacks_.channel_open_request_session_function = on_channel_open;
    int methods = SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE;
    if (!context_.authorized_keys_dir.empty()) {
        server_callbacks_.auth_pubkey_function = on_pubkey;
        methods |= SSH_AUTH_METHOD_PUBLICKEY;
    }
    ssh_set_server_callbacks(session_, &server_callbacks_);
    // Keyboard-interactive logins, and the default answer (a refusal) to
    // everything else: subsystems, forwarding, agent and X11 requests.
    ssh_set_message_callback(session_, on_message, this);
    ssh_set_auth_methods(session_, methods);
    ssh_set_counters(session_, nullptr, &received_);

    if (ssh_handle_key_exchange(session_) != SSH_OK)
        return false;
    // From here on nothing of libssh's waits on its own: every wait is a
    // poll of ours, bounded, that the server's stop can end.
    ssh_set_blocking(session_, 0);
    event_ = ssh_event_new();
    return event_ != nullptr && ssh_event_add_session(event_, session_) == SSH_OK &&
           ssh_event_add_fd(event_, wake_fd_, POLLIN, drain_wake_fd, nullptr) == SSH_OK;
}

connection::channel_slot *connection::next_request() {
    for (;;) {
        if (give_up_ || stopping_.load(std::memory_order_acquire))
            return nullptr;
        // Closed by the client (before it asked for anything, or after its
        // session): the place is free again.
        for (std::size_t i = 0; i < slots_.size();) {
            if (slots_[i]->state.closed)
                drop_channel(slots_[i].get());
            else if (!slots_[i]->ended && slots_[i]->request != request_kind::none)
                return slots_[i].get();
            else
                ++i;
        }
        // A client that has gone while its last channel ran (its close
        // already read) wakes no poll: it is not waited for.
        if (!session_alive(session_) ||
            ssh_event_dopoll(event_, channel_session::kPollMs) == SSH_ERROR ||
            !session_alive(session_))
            return nullptr;
        saw_packet();
    }
}

connection::channel_slot::~channel_slot() {
    if (channel == nullptr)
        return;
    // libssh keeps a channel the client has not closed yet until it does,
    // and would call these callbacks then: they go first.
    ssh_remove_channel_callbacks(channel, &callbacks);
    ssh_channel_free(channel);
}

// Freeing a channel lets libssh handle what has come in, and so run any
// callback (a new channel opening): the list is whole again first.
void connection::drop_channel(const channel_slot *slot) {
    if (running_ == slot)
        running_ = nullptr;
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        if (it->get() == slot) {
            std::unique_ptr<channel_slot> gone = std::move(*it);
            slots_.erase(it);
            return; // gone freed here
        }
    }
}

bool connection::serve(channel_slot &slot) {
    in_session_.store(true, std::memory_order_release);
    if (stopping_.load(std::memory_order_acquire))
        return false;
    running_ = &slot;
    libssh_port port(session_, slot.channel, event_, wake_fd_, slot.state, stopping_);
    channel_session::setup setup;
    setup.privilege = privilege_;
    setup.account = account_;
    setup.peer = peer_;
    if (slot.request == request_kind::exec)
        setup.command = slot.command;
    setup.idle_ms = context_.idle_ms;
    setup.send_timeout_ms = context_.send_timeout_ms;
    setup.cols = slot.cols;
    setup.rows = slot.rows;
    channel_session session(port, std::move(setup));
    slot.running = &session;
    session.run();
    slot.running = nullptr;
    slot.ended = true; // the client may open its next channel from here on
    if (session.output_failed())
        return false;
    port.finish(session.exit_status(), session.report());
    return true;
}

void connection::close_connection() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_)
            return;
        closing_ = true;
    }
    if (gatekeeper_ != nullptr)
        gatekeeper_->closing();
    if (event_ != nullptr) {
        if (wake_fd_ >= 0)
            ssh_event_remove_fd(event_, wake_fd_);
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
        event_ = nullptr;
    }
    accepting_channels_ = false;
    while (!slots_.empty()) {
        std::vector<std::unique_ptr<channel_slot>> gone = std::move(slots_);
        slots_.clear();
    }
    ssh_disconnect(session_);
    ssh_free(session_); // closes the socket
    session_ = nullptr;
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
    wake_fd_ = -1;
}

bool connection::failed_login(const char *user, const char *method) {
    ++failures_;
    context_.log.notice("ssh: " + peer_ + ": " + method + " login for " + account_shown(user) +
                        " failed");
    {
        // Each failure costs the client the delay, or the longer one the
        // gatekeeper gives for the address (and the server its stop, at
        // most).
        uint32_t delay_ms = context_.delay_ms;
        if (gatekeeper_ != nullptr)
            delay_ms = std::max(delay_ms, gatekeeper_->login_failed());
        std::unique_lock<std::mutex> lock(mutex_);
        stop_signal_.wait_for(lock, std::chrono::milliseconds(delay_ms),
                              [this] { return stopping_.load(std::memory_order_acquire); });
    }
    if (failures_ < context_.attempts)
        return true;
    give_up_ = true;
    context_.log.notice("ssh: " + peer_ + ": " + std::to_string(failures_) +
                        " failed logins, connection closed");
    return false;
}

bool connection::logged_in(const char *user, uint8_t privilege, const char *method) {
    if (gatekeeper_ != nullptr && !gatekeeper_->logged_in()) {
        give_up_ = true;
        shut();
        return false;
    }
    privilege_ = privilege;
    account_ = user;
    context_.log.notice("ssh: " + peer_ + ": account " + user + " logged in (" + method +
                        ", privilege " + std::to_string(privilege) + ")");
    return true;
}

int connection::on_password(ssh_session, const char *user, const char *password, void *p) {
    connection *self = self_of(p);
    self->saw_packet();
    if (self->privilege_ != 0 || self->give_up_)
        return SSH_AUTH_DENIED;
    uint8_t privilege = cli_user_authenticate(user, password);
    if (privilege != 0)
        return self->logged_in(user, privilege, "password") ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
    self->failed_login(user, "password");
    return SSH_AUTH_DENIED;
}

int connection::on_pubkey(ssh_session, const char *user, struct ssh_key_struct *key,
                          char signature_state, void *p) {
    connection *self = self_of(p);
    self->saw_packet();
    if (self->privilege_ != 0 || self->give_up_)
        return SSH_AUTH_DENIED;
    // An offer of a key (no signature yet): not a failed login, since a
    // client offers its keys in turn, but counted: each answer tells
    // whether the account takes that key.
    const bool offer = signature_state == SSH_PUBLICKEY_STATE_NONE;
    if (offer && ++self->key_offers_ > kKeyOffersMax) {
        self->give_up_ = true;
        self->context_.log.notice("ssh: " + self->peer_ + ": more than " +
                                  std::to_string(kKeyOffersMax) +
                                  " public key offers, connection closed");
        self->shut();
        return SSH_AUTH_DENIED;
    }
    bool listed = cli_user_exist(user) != 0 &&
                  key_authorized(self->context_.authorized_keys_dir, user, key, self->context_.log);
    if (offer)
        return listed ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
    uint8_t privilege = listed && signature_state == SSH_PUBLICKEY_STATE_VALID
                            ? cli_user_get_perm(user)
                            : 0;
    if (privilege != 0)
        return self->logged_in(user, privilege, "publickey") ? SSH_AUTH_SUCCESS : SSH_AUTH_DENIED;
    self->failed_login(user, "publickey");
    return SSH_AUTH_DENIED;
}

ssh_channel connection::on_channel_open(ssh_session session, void *p) {
    connection *self = self_of(p);
    self->saw_packet();
    // After the login, while no session runs (the last one may be
    // closing), a few at a time: those that have ended count until the
    // client has closed them.
    std::size_t open = 0;
    for (const auto &slot : self->slots_)
        open += slot->state.closed ? 0 : 1; // closed: freed at the next look
    bool busy = self->running_ != nullptr && !self->running_->ended;
    if (self->privilege_ == 0 || busy || open >= kMaxChannels || !self->accepting_channels_)
        return nullptr;
    auto slot = std::make_unique<channel_slot>();
    slot->owner = self;
    slot->channel = ssh_channel_new(session);
    if (slot->channel == nullptr)
        return nullptr;
    ssh_channel_callbacks_struct &cb = slot->callbacks;
    ssh_callbacks_init(&cb);
    cb.userdata = slot.get();
    cb.channel_pty_request_function = on_pty;
    cb.channel_shell_request_function = on_shell;
    cb.channel_exec_request_function = on_exec;
    cb.channel_env_request_function = on_env;
    cb.channel_pty_window_change_function = on_window_change;
    cb.channel_subsystem_request_function = on_subsystem;
    cb.channel_eof_function = on_eof;
    cb.channel_close_function = on_close;
    cb.channel_data_function = on_data;
    ssh_set_channel_callbacks(slot->channel, &cb);
    ssh_channel channel = slot->channel;
    self->slots_.push_back(std::move(slot));
    return channel;
}

int connection::on_message(ssh_session session, ssh_message message, void *p) {
    connection *self = self_of(p);
    self->saw_packet();
    if (ssh_message_type(message) != SSH_REQUEST_AUTH ||
        ssh_message_subtype(message) != SSH_AUTH_METHOD_INTERACTIVE || self->privilege_ != 0 ||
        self->give_up_)
        return 1; // the default answer: refused
    if (ssh_message_auth_kbdint_is_response(message) == 0) {
        const char *user = ssh_message_auth_user(message);
        self->kbdint_user_ = user != nullptr ? user : "";
        const char *prompts[] = {"Password: "};
        char echo[] = {0};
        ssh_message_auth_interactive_request(message, "", "", 1, prompts, echo);
        return 0;
    }
    const char *answer =
        ssh_userauth_kbdint_getnanswers(session) == 1 ? ssh_userauth_kbdint_getanswer(session, 0)
                                                       : nullptr;
    const std::string user = std::move(self->kbdint_user_);
    self->kbdint_user_.clear();
    uint8_t privilege =
        answer != nullptr && !user.empty() ? cli_user_authenticate(user.c_str(), answer) : 0;
    if (privilege != 0) {
        if (!self->logged_in(user.c_str(), privilege, "keyboard-interactive"))
            return 1;
        ssh_message_auth_reply_success(message, 0);
        return 0;
    }
    self->failed_login(user.c_str(), "keyboard-interactive");
    return 1;
}

int connection::on_pty(ssh_session, ssh_channel, const char *, int cols, int rows, int, int,
                       void *p) {
    return on_window_change(nullptr, nullptr, cols, rows, 0, 0, p);
}

int connection::on_shell(ssh_session, ssh_channel, void *p) {
    auto *slot = static_cast<channel_slot *>(p);
    slot->owner->saw_packet();
    if (slot->request != request_kind::none)
        return -1;
    slot->request = request_kind::shell;
    return 0;
}

// libssh hands the command over as a C string: text after a NUL of it is
// not seen.  Such a command is not run: its length, known from the size of
// the packet, tells.  (When other packets that only libssh handles came in
// the same read just before it, the size is not known, and the command is
// taken as it reads.)
int connection::on_exec(ssh_session, ssh_channel, const char *command, void *p) {
    auto *slot = static_cast<channel_slot *>(p);
    long length = slot->owner->exec_command_length();
    slot->owner->saw_packet();
    if (slot->request != request_kind::none || command == nullptr)
        return -1;
    slot->command = command;
    if (length >= 0 && static_cast<std::size_t>(length) != slot->command.size())
        slot->command += '\0'; // refused by the script, whole
    slot->request = request_kind::exec;
    return 0;
}

int connection::on_env(ssh_session, ssh_channel, const char *, const char *, void *p) {
    static_cast<channel_slot *>(p)->owner->saw_packet();
    return 0; // accepted; the session has no environment
}

int connection::on_window_change(ssh_session, ssh_channel, int cols, int rows, int, int, void *p) {
    auto *slot = static_cast<channel_slot *>(p);
    slot->owner->saw_packet();
    slot->cols = cols > 0 ? static_cast<uint32_t>(cols) : 0;
    slot->rows = rows > 0 ? static_cast<uint32_t>(rows) : 0;
    if (slot->running != nullptr)
        slot->running->resize(slot->cols, slot->rows);
    return 0;
}

int connection::on_subsystem(ssh_session, ssh_channel, const char *, void *p) {
    static_cast<channel_slot *>(p)->owner->saw_packet();
    return -1; // no subsystem (sftp and the like) is served
}

void connection::on_eof(ssh_session, ssh_channel, void *p) {
    static_cast<channel_slot *>(p)->owner->saw_packet();
    static_cast<channel_slot *>(p)->state.eof = true;
}

// Sees every packet of the client's data.  Its data stays with libssh
// until the session takes it (libssh_port::receive); what a client sends as
// its standard error means nothing here and goes at once.
int connection::on_data(ssh_session, ssh_channel, void *, uint32_t len, int is_stderr, void *p) {
    auto *slot = static_cast<channel_slot *>(p);
    slot->owner->saw_packet();
    if (is_stderr != 0)
        return static_cast<int>(len);
    if (len > kHeldMax && !slot->state.failed) {
        slot->state.failed = true;
        slot->owner->overran();
    }
    return 0;
}

void connection::saw_packet() noexcept {
    seen_bytes_ = received_.in_bytes;
    seen_packets_ = received_.in_packets;
}

long connection::exec_command_length() const noexcept {
    // The request: its type (1 byte), the channel (4), "exec" as a string
    // (4 + 4), want-reply (1), then the command as a string (4 + length).
    constexpr uint64_t kAround = 1 + 4 + 8 + 1 + 4;
    uint64_t bytes = received_.in_bytes - seen_bytes_;
    if (received_.in_packets - seen_packets_ != 1 || bytes < kAround)
        return -1;
    return static_cast<long>(bytes - kAround);
}

void connection::overran() {
    if (give_up_.exchange(true))
        return;
    context_.log.notice("ssh: " + peer_ + ": the client sent past its window, connection closed");
    shut();
}

void connection::on_close(ssh_session, ssh_channel, void *p) {
    static_cast<channel_slot *>(p)->owner->saw_packet();
    static_cast<channel_slot *>(p)->state.closed = true;
}

} // namespace cli::ssh
