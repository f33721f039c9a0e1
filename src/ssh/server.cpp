// The server and the component's C interface.
#include "ssh/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "ssh/host_key.hpp"
#include "ssh/listener.hpp"

namespace cli::ssh {

namespace {

// These lines go out in clear before any SSH version string, where the protocol lets a server send
// other lines that end in CR LF.
const char kTooMany[] = "Too many sessions, try again later\r\n";
const char kTooManyWaiting[] = "Too many connections waiting to log in, try again later\r\n";

// Tells the client why and closes the connection, after reading what it
// has sent already: a close with unread bytes would reset the connection
// and the client could lose the line.
void refuse(int fd, const char *why = kTooMany) {
    ::send(fd, why, std::strlen(why), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    // Both calls use MSG_DONTWAIT because the accepted socket is blocking and admit_entry() calls
    // this with mutex_ held: a wait here would stall the logins and endings of all other
    // connections. The loop ends when nothing more has arrived, at the end of the data or on an
    // error.
    char sink[256];
    while (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
}

// What the server tells of itself: no library, no version.
const char kBanner[] = "vx-cli";
// The key exchanges and MACs offered: libssh's defaults without the NIST
// curves (ecdh-sha2-nistp*) and the MACs computed over the plain text
// (hmac-sha2-256 and -512, encrypt-and-MAC); the ciphers' own MACs
// (chacha20-poly1305, AES-GCM) and the encrypt-then-MAC ones stay.
// OpenSSH's ssh, paramiko 2.12 and netmiko all share these.
const char kKeyExchanges[] = "curve25519-sha256,curve25519-sha256@libssh.org,"
                             "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,"
                             "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256";
const char kMacs[] = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";

void init_libssh() {
    // Several servers may be started in one process, also from different threads; libssh is set up
    // by the first, and the others wait for that to finish.
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

} // namespace

// A prelogin bound of 0 stands for the default, 16 in all and 4 for one address, not for "none" or
// "no limit". The admission and log_ctx are kept as pointers, so what they point to must outlive
// the server.
server::server(const cli_ssh_settings_t &s)
    : address_(s.bind_address != nullptr ? s.bind_address : "::"),
      key_file_(s.host_key_file != nullptr ? s.host_key_file : ""), port_(s.port),
      max_sessions_(s.max_sessions), max_prelogin_(s.max_prelogin != 0 ? s.max_prelogin : 16),
      max_prelogin_per_address_(s.max_prelogin_per_address != 0 ? s.max_prelogin_per_address : 4),
      admission_(s.admission) {
    context_.log = notice_log(s.log, s.log_ctx);
    if (s.authorized_keys_dir != nullptr)
        context_.authorized_keys_dir = s.authorized_keys_dir;
    context_.idle_ms = s.idle_time_ms;
    context_.grace_ms = s.login_grace_ms;
    context_.attempts = s.auth_attempts;
    context_.delay_ms = s.auth_delay_ms;
    context_.send_timeout_ms = s.send_timeout_ms;
}

server::~server() {
    stop();
}

// Gets everything ready before the accepting thread exists, so that thread finds the bind, the
// listening socket and the pipe in place. A failure after the bind is made returns without undoing
// the earlier steps; the destructor's stop() releases them.
bool server::start(std::string &error) {
    init_libssh();
    ssh_key key = load_host_key(key_file_, context_.log, error);
    if (key == nullptr)
        return false;
    // Taken now, while the key is still ours to read: after the import below it belongs to the
    // bind.
    const std::string fingerprint = key_fingerprint(key);
    bind_ = ssh_bind_new();
    bool no = false;
    int quiet = SSH_LOG_NOLOG;
    // The key import has to stay last in this chain: if any step fails, the bind has not taken the
    // key, and freeing it below is right. An option added after the import would make that a
    // double free. PROCESS_CONFIG is off so that no libssh configuration file changes what is set
    // here.
    if (bind_ == nullptr ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BANNER, kBanner) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchanges) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HMAC_C_S, kMacs) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HMAC_S_C, kMacs) != SSH_OK ||
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
        ssh_key_free(key); // not the bind's
        error = "cannot set up the SSH server";
        return false;
    }
    // The bind owns the key from here on.
    listen_fd_ = listen_on(address_, port_, error);
    if (listen_fd_ < 0)
        return false;
    // With a configured port of 0 the system picks a free one; the real number replaces it here
    // for the notice below.
    port_ = bound_port(listen_fd_);
    if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot start the SSH server: ") + std::strerror(errno);
        return false;
    }
    try {
        acceptor_ = std::thread([this] { accept_loop(); });
    } catch (...) {
        error = "cannot start the SSH server's thread";
        return false;
    }
    context_.log.notice("ssh: listening on port " + std::to_string(port_) +
                        ", host key ED25519 " + fingerprint);
    return true;
}

// Ends the acceptor first, so that no entry is added or changed by it afterwards, then the
// connections, then the bind. It may run twice, as cli_ssh_server_stop() and the destructor do:
// what is released is reset, so the second run finds nothing to do.
void server::stop() {
    if (acceptor_.joinable()) {
        char byte = 0;
        while (::write(wake_fds_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        acceptor_.join();
    }
    for (int &fd : wake_fds_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
    // The entries move to a local list and are joined without the lock, because each connection's
    // thread takes mutex_ as its last step to set finished; joining under the lock would deadlock.
    // Swapping a std::list keeps its nodes in place, so the threads' entry pointers stay valid.
    std::list<connection_entry> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (connection_entry &e : entries_)
            e.connection->stop();
        all.swap(entries_);
    }
    for (connection_entry &e : all)
        e.thread.join();
    // The connections go before the bind they were accepted from.
    all.clear();
    if (bind_ != nullptr)
        ssh_bind_free(bind_);
    bind_ = nullptr;
}

// Each round waits for a client, the wake-up byte of stop() or 250 ms, whichever comes first, so a
// login grace time is noticed as over about a quarter of a second late at most when the loop is
// idle. An interrupted poll leaves revents at 0 and goes on like a timeout.
void server::accept_loop() {
    constexpr int kCheckMs = 250; // how often the grace times are looked at
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, kCheckMs);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        {
            auto now = connection::clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            // Every entry has its connection here: admit() runs on this same thread and either
            // sets it or removes the entry before it returns.
            for (connection_entry &e : entries_)
                e.connection->check_grace(now);
        }
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: the connection stays pending; not a spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(nullptr, 0, 100);
            continue;
        }
        admit(fd);
    }
}

// Moves the ended entries out under the lock and joins them outside it. Since finished is set at
// the very end of a connection's thread, the join hardly waits. It runs only when a new client
// comes, so ended threads may stay unjoined until then or until stop().
void server::join_finished() {
    std::list<connection_entry> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto next = std::next(it);
            if (it->finished)
                ended.splice(ended.end(), entries_, it);
            it = next;
        }
    }
    for (connection_entry &e : ended)
        e.thread.join();
}

// Counts the connections neither logged in nor finished; the caller holds mutex_. The new one has
// no entry yet, hence >=: with a bound of 4 for an address, the fourth is let in while 3 wait and
// the fifth is refused.
bool server::own_bounds_admit_locked(const std::string &address, const std::string &peer) {
    unsigned waiting = 0;
    unsigned from_address = 0;
    for (const connection_entry &e : entries_) {
        if (e.finished || e.logged_in_)
            continue;
        ++waiting;
        from_address += e.address == address ? 1 : 0;
    }
    if (from_address >= max_prelogin_per_address_) {
        context_.log.notice("ssh: " + std::to_string(from_address) +
                            " connections from its address waiting to log in, connection from " +
                            peer + " refused");
        return false;
    }
    if (waiting >= max_prelogin_) {
        context_.log.notice("ssh: " + std::to_string(waiting) +
                            " connections waiting to log in, connection from " + peer + " refused");
        return false;
    }
    return true;
}

// The bounds and the host admission, under the lock: the connection's
// entry, or nullptr when it is refused (its socket then closed).
server::connection_entry *server::admit_entry(int fd, const std::string &address,
                                             const std::string &peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An early check that spares a full server the key exchange. It reserves no place, so
    // connection_entry::logged_in() counts again when the login succeeds.
    unsigned sessions = 0;
    for (const connection_entry &e : entries_)
        sessions += e.logged_in_ && !e.finished ? 1 : 0;
    if (sessions >= max_sessions_) {
        context_.log.notice("ssh: " + std::to_string(sessions) +
                            " sessions running, connection from " + peer + " refused");
        refuse(fd);
        return nullptr;
    }
    // The server's own prelogin bounds apply only without a host admission; with one, enter()
    // decides instead.
    if (admission_ == nullptr && !own_bounds_admit_locked(address, peer)) {
        refuse(fd, kTooManyWaiting);
        return nullptr;
    }
    connection_entry *entry = nullptr;
    try {
        // The entry's address is handed to the admission, the connection and its thread, so
        // entries_ must be a container that never moves its elements, as std::list is.
        entry = &entries_.emplace_back();
    } catch (...) {
        refuse(fd);
        return nullptr;
    }
    // Filled in before enter(), which receives the entry as the argument of cut(): cut() needs the
    // descriptor from then on. cut() takes only the entry's gate, not mutex_, which is held here.
    entry->server = this;
    entry->address = address;
    entry->fd = fd;
    if (admission_ != nullptr) {
        const char *message = nullptr;
        int admitted = admission_->enter(admission_->ctx, address.c_str(), connection_entry::cut, entry,
                                         &entry->ticket, &message);
        if (message != nullptr)
            context_.log.notice(std::string("ssh: ") + message);
        if (admitted == 0) {
            // The lock has been held since the entry was appended, so the last one is still ours.
            // A refused connection gets no leave() call.
            entries_.pop_back();
            refuse(fd, kTooManyWaiting);
            return nullptr;
        }
    }
    return entry;
}

// Takes ownership of the descriptor: on every path it ends up closed or with a running connection.
// The steps between admit_entry() and the lock further down run without mutex_, so that slow setup
// does not block the threads of other connections.
void server::admit(int fd) {
    join_finished();
    const std::string peer = peer_name(fd);
    const std::string address = peer_address(fd);
    connection_entry *entry = admit_entry(fd, address, peer);
    if (entry == nullptr)
        return;
    // Gives the connection up before it has a thread: told to the host
    // admission before the socket closes.
    auto drop = [&](ssh_session session) {
        entry->closing();
        if (session != nullptr) {
            // Setup can fail before or after the session took the descriptor. Asking the session
            // which one it holds decides who closes it, so that it is closed exactly once.
            bool taken = ssh_get_fd(session) == fd;
            ssh_free(session);
            if (!taken)
                ::close(fd);
        } else {
            ::close(fd);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (&*it == entry) {
                entries_.erase(it);
                break;
            }
    };
    // Every key is echoed at once: no waiting to fill a segment.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ssh_session session = ssh_new();
    if (session == nullptr) {
        drop(nullptr);
        return;
    }
    // The session owns the descriptor once it has taken it (ssh_free
    // closes it then).
    if (ssh_bind_accept_fd(bind_, session, fd) != SSH_OK) {
        drop(session);
        return;
    }
    std::unique_ptr<ssh::connection> connection;
    try {
        connection = std::make_unique<ssh::connection>(context_, session, fd, peer, entry);
    } catch (...) {
        drop(session);
        return;
    }
    // Held until the function returns, so the new thread cannot set finished before entry->thread
    // is assigned. The thread may keep using its entry: a started entry leaves the list only to be
    // joined.
    std::lock_guard<std::mutex> lock(mutex_);
    entry->connection = std::move(connection);
    try {
        entry->thread = std::thread([this, entry] {
            entry->connection->run();
            std::lock_guard<std::mutex> done(mutex_);
            entry->finished = true;
        });
    } catch (...) {
        entry->connection.reset(); // closes the session, and tells the admission
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (&*it == entry) {
                entries_.erase(it);
                break;
            }
    }
}

// The binding check of the session bound: counting and setting logged_in_ happen under one lock.
// With a bound of 4 and 3 sessions running, two clients logging in together are taken one after
// the other, and the second sees 4 and is refused. The host admission is asked last, so it never
// hears of a login the bound refuses. An exception counts as a refusal.
bool server::connection_entry::logged_in() noexcept {
    try {
        std::lock_guard<std::mutex> lock(server->mutex_);
        unsigned sessions = 0;
        for (const connection_entry &e : server->entries_)
            sessions += e.logged_in_ && !e.finished ? 1 : 0;
        if (sessions >= server->max_sessions_) {
            server->context_.log.notice("ssh: " + std::to_string(sessions) +
                                        " sessions running, login from " + address +
                                        " refused");
            return false;
        }
        if (server->admission_ != nullptr &&
            server->admission_->logged_in(server->admission_->ctx, ticket) == 0)
            return false;
        logged_in_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

// Passes on the host's answer unchanged, or 0 when there is no admission. It takes no lock, as
// admission_ is set only by the constructor.
uint32_t server::connection_entry::login_failed() noexcept {
    const cli_ssh_admission_t *admission = server->admission_;
    return admission != nullptr ? admission->login_failed(admission->ctx, ticket, address.c_str())
                                : 0;
}

// Must be called before the descriptor is closed. Once fd_closed is set, cut() leaves the number
// alone; otherwise the system could have given it to a new connection, and cut() would shut down
// that one. Only the first call reaches leave(), so a ticket is given back once. The gate is
// released before leave(), so a host that holds a lock of its own around both calls does not
// deadlock.
void server::connection_entry::closing() noexcept {
    {
        std::lock_guard<std::mutex> lock(gate);
        if (fd_closed)
            return;
        fd_closed = true;
    }
    const cli_ssh_admission_t *admission = server->admission_;
    if (admission != nullptr)
        admission->leave(admission->ctx, ticket);
}

// Called by the host admission to end a connection. It shuts the socket down but does not close
// it: the descriptor still belongs to the session, whose thread sees the connection end and cleans
// up itself.
void server::connection_entry::cut(void *p) {
    auto *entry = static_cast<connection_entry *>(p);
    std::lock_guard<std::mutex> lock(entry->gate);
    if (!entry->fd_closed)
        ::shutdown(entry->fd, SHUT_RDWR);
}

} // namespace cli::ssh

struct cli_ssh_server_s {
    cli::ssh::server server;
    explicit cli_ssh_server_s(const cli_ssh_settings_t &s) : server(s) {}
};

extern "C" {

// Fields not named here stay zero or null. That includes host_key_file, which the caller must set,
// as cli_ssh_server_start() refuses to run without it.
void cli_ssh_settings_init(cli_ssh_settings_t *s) noexcept {
    if (s == nullptr)
        return;
    *s = cli_ssh_settings_t{};
    s->port = 22;
    s->bind_address = "::";
    s->max_sessions = 4;
    s->idle_time_ms = 0;
    s->login_grace_ms = 120000;
    s->auth_attempts = 3;
    s->auth_delay_ms = 1000;
    s->send_timeout_ms = 10000;
    s->max_prelogin = 16;
    s->max_prelogin_per_address = 4;
    s->admission = nullptr;
}

// Returns a running server or NULL, and lets no exception out to the C caller. An empty why means
// that the settings passed the checks; every failure leaves a reason in it.
cli_ssh_server_t *cli_ssh_server_start(const cli_ssh_settings_t *settings, char *error,
                                       size_t error_size) noexcept {
    std::string why;
    cli_ssh_server_t *server = nullptr;
    try {
        if (settings == nullptr)
            why = "no settings";
        else if (settings->host_key_file == nullptr || *settings->host_key_file == '\0')
            why = "no host key file given";
        else if (settings->max_sessions == 0)
            why = "the session bound must be 1 or more";
        else if (settings->auth_attempts == 0)
            why = "the login attempts must be 1 or more";
        if (why.empty()) {
            server = new cli_ssh_server_s(*settings);
            if (!server->server.start(why)) {
                delete server;
                server = nullptr;
            } else if ((settings->flags & CLI_SSH_KEEP_DUMPABLE) == 0) {
                // No core file, and no other process of ours reading our
                // memory, while passwords pass through it.
                ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
            }
        }
    } catch (...) {
        delete server;
        server = nullptr;
        if (why.empty())
            why = "out of memory";
    }
    if (error != nullptr && error_size > 0) {
        // On success the text is empty. strncpy() adds no terminator when the reason fills the
        // space, so the last byte is set by hand: a buffer of 8 gets at most 7 characters.
        std::strncpy(error, server != nullptr ? "" : why.c_str(), error_size - 1);
        error[error_size - 1] = '\0';
    }
    return server;
}

uint16_t cli_ssh_server_port(const cli_ssh_server_t *server) noexcept {
    return server != nullptr ? server->server.port() : 0;
}

// Blocks until the acceptor and all connection threads have ended; the handle is invalid
// afterwards. It must not be called from one of those threads, such as from the log function,
// since that thread would then wait for itself.
void cli_ssh_server_stop(cli_ssh_server_t *server) noexcept {
    if (server == nullptr)
        return;
    server->server.stop();
    delete server;
}

} // extern "C"
