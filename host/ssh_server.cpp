/*
 * Runs the library's SSH server with the host's settings, or, in a build without VX_HOST_HAVE_SSH,
 * only reports that SSH is not available. start() settles the host key path, fills the settings
 * and hands over a Gate, whose table of callbacks passes the component's admission questions to
 * the Admission shared with telnet. The server calls into that table, so the Gate has to outlive
 * it, and stop() takes them down in that order.
 */
#include "ssh_server.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#ifdef VX_HOST_HAVE_SSH
#include "vx-cli/cli_ssh.h"
#endif

namespace vx_host {

namespace {

#ifdef VX_HOST_HAVE_SSH
// The component's log callback; `notices` is the log_ctx that start() sets.
void tell(void *notices, const char *message) {
    static_cast<Notices *>(notices)->say_audited(std::string("vx-cli-host: ") + message);
}

// Makes the folders of the default key's path that are missing, mode 0700.
bool make_folders(const std::string &path, std::string &error) {
    // The search starts at 1 to pass over the leading slash, and what follows the last slash is
    // not made: "/a/b/key" makes "/a", then "/a/b". Folders that exist already are accepted and
    // keep their mode.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string folder = path.substr(0, at);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + folder + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool default_key_path(const Options &opts, std::string &path, std::string &error) {
    // A state folder is used as given; no folders are made for it here.
    if (opts.state_dir) {
        path = *opts.state_dir + "/ssh_host_ed25519_key";
        return true;
    }
    const char *state = std::getenv("XDG_STATE_HOME");
    const char *home = std::getenv("HOME");
    std::string base;
    // Only absolute paths count. With XDG_STATE_HOME empty or relative and HOME "/home/u", the key
    // is /home/u/.local/state/vx-cli/ssh_host_ed25519_key.
    if (state != nullptr && state[0] == '/')
        base = state;
    else if (home != nullptr && home[0] == '/')
        base = std::string(home) + "/.local/state";
    else {
        error = "no home folder for the SSH host key: give --host-key FILE";
        return false;
    }
    path = base + "/vx-cli/ssh_host_ed25519_key";
    return make_folders(path, error);
}
#endif

} // namespace

#ifdef VX_HOST_HAVE_SSH
// Adapts Admission to the component's table of plain functions. The table's ctx points back at the
// Gate itself, so a Gate must stay at one address; start() keeps it on the heap.
struct SshServer::Gate {
    Admission &admission;
    Notices &notices;
    cli_ssh_admission_t table{};

    Gate(Admission &a, Notices &n) : admission(a), notices(n) {
        table.ctx = this;
        table.enter = enter;
        table.logged_in = logged_in;
        table.login_failed = login_failed;
        table.leave = leave;
    }
    static Admission &of(void *ctx) { return static_cast<Gate *>(ctx)->admission; }
    // A ticket travels as a number inside the pointer value; it points at nothing and must not be
    // dereferenced.
    static void *ticket_of(Admission::Ticket t) { return reinterpret_cast<void *>(static_cast<uintptr_t>(t)); }
    static Admission::Ticket ticket_of(void *t) { return reinterpret_cast<uintptr_t>(t); }

    static int enter(void *ctx, const char *address, cli_ssh_cut_fn cut, void *cut_ctx,
                     void **ticket, const char **) {
        try {
            Gate &gate = *static_cast<Gate *>(ctx);
            // The lambda copies cut and cut_ctx, so it can still be called after this function has
            // returned.
            Admission::Verdict v = gate.admission.enter(address, [cut, cut_ctx] { cut(cut_ctx); });
            if (!v.notice.empty())
                gate.notices.repeated("ssh: " + v.notice);
            *ticket = ticket_of(v.ticket);
            // Ticket 0 stands for a refusal; a notice is passed on whatever the verdict.
            return v.ticket != 0 ? 1 : 0;
        } catch (...) {
            return 0;
        }
    }
    static int logged_in(void *ctx, void *ticket) {
        return of(ctx).logged_in(ticket_of(ticket)) ? 1 : 0;
    }
    // The delay goes back as the bare count of Admission's duration. It depends on the address,
    // not on the ticket, and is 0 when an exception is caught.
    static uint32_t login_failed(void *ctx, void *, const char *address) {
        try {
            return static_cast<uint32_t>(of(ctx).failed(address).count());
        } catch (...) {
            return 0;
        }
    }
    static void leave(void *ctx, void *ticket) { of(ctx).leave(ticket_of(ticket)); }
};
#else
// An empty body completes the type, which the unique_ptr in the class needs for its deletion.
struct SshServer::Gate {};
#endif

// Defined here and not in the header, where Gate is still incomplete.
SshServer::SshServer() = default;

SshServer::~SshServer() {
    stop();
}

#ifdef VX_HOST_HAVE_SSH
bool SshServer::start(const Options &opts, uint32_t idle_ms, uint32_t send_timeout_ms,
                      Notices &notices, Admission &admission, std::string &error) {
    std::string key = opts.host_key.value_or("");
    // An empty --host-key counts as not given and takes the default path too.
    if (key.empty() && !default_key_path(opts, key, error))
        return false;
    cli_ssh_settings_t s;
    // Comes first, so that fields not assigned below, such as bind_address without --bind, keep
    // the library's initial values.
    cli_ssh_settings_init(&s);
    // Only a missing port becomes 22; a given 0 is passed on as 0.
    s.port = opts.ssh_port.value_or(22);
    if (opts.bind_address)
        s.bind_address = opts.bind_address->c_str();
    // The settings hold bare pointers into `key` and `opts`, so neither may change before the
    // server is started.
    s.host_key_file = key.c_str();
    s.authorized_keys_dir = opts.authorized_keys ? opts.authorized_keys->c_str() : nullptr;
    s.max_sessions = opts.max_sessions;
    // The host's idle timers end idle SSH sessions as they end telnet
    // ones; the same time also bounds a session the timers do not reach.
    s.idle_time_ms = idle_ms;
    // As for telnet: the login time, whatever the idle time.
    s.login_grace_ms = opts.login_ms;
    s.send_timeout_ms = send_timeout_ms;
    s.log = tell;
    s.log_ctx = &notices;
    // One admission for telnet and SSH: the bounds on connections waiting
    // to log in and the delays after failures are the same for both.
    gate_ = std::make_unique<Gate>(admission, notices);
    s.admission = &gate_->table;
    char why[256];
    // On failure server_ is not assigned, and the reason is copied out of the local buffer before
    // it goes away.
    cli_ssh_server_t *server = cli_ssh_server_start(&s, why, sizeof(why));
    if (server == nullptr) {
        error = why;
        return false;
    }
    server_ = server;
    return true;
}

uint16_t SshServer::port() const {
    // Asks the server and not the options, where the port may be 0 for any free one.
    return cli_ssh_server_port(static_cast<const cli_ssh_server_t *>(server_));
}

void SshServer::stop() {
    // The server goes first, since its connections may still call through the table in gate_.
    cli_ssh_server_stop(static_cast<cli_ssh_server_t *>(server_));
    server_ = nullptr;
    gate_.reset();
}
#else
bool SshServer::start(const Options &, uint32_t, uint32_t, Notices &, Admission &,
                      std::string &error) {
    error = "this vx-cli-host was built without SSH (libssh-dev was missing)";
    return false;
}

uint16_t SshServer::port() const {
    return 0;
}

void SshServer::stop() {}
#endif

} // namespace vx_host
