/*
 * Relays the library's session hooks to the audit trail and to the link that can end a session's
 * read. The event and cleared hooks get the watch back as their context, while the result hook
 * finds it through g_watch. When a session opens, the origin and the link of the calling thread
 * are tied to it, so set_thread_origin() has to run on that thread first. The map of links is
 * shared between sessions and guarded by mutex_.
 */
#include "sessions.hpp"

#include <atomic>
#include <string>

#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_user.h"

namespace vx_host {

namespace {

// A null transport means that no origin was named on this thread; event() then sets none for the
// session.
struct Origin {
    const char *transport = nullptr;
    std::string peer;
};
thread_local Origin t_origin;

// The one watch whose hooks are set: the library's result hook has no
// context.
std::atomic<SessionWatch *> g_watch{nullptr};

// A code without a case of its own reads as "input-ended".
const char *reason_text(uint8_t reason) {
    switch (reason) {
    case CLI_SESSION_END_LOGOUT:
        return "logout";
    case CLI_SESSION_END_TIMEOUT:
        return "idle-timeout";
    case CLI_SESSION_END_CLEARED:
        return "cleared";
    case CLI_SESSION_END_LOGIN_FAILED:
        return "login-failed";
    default:
        return "input-ended";
    }
}

// "session=N account=A privilege=P transport=T peer=X node=M".
std::string identity(const cli_session_info_t &s, uint32_t node) {
    // Empty texts become a dash, so that every key has a value. The node is passed in because
    // event() reports node_id and line() reports line_node_id.
    return "session=" + std::to_string(s.number) +
           " account=" + Audit::quoted(s.account[0] != '\0' ? s.account : "-") +
           " privilege=" + std::to_string(s.privilege) +
           " transport=" + (s.transport[0] != '\0' ? s.transport : "-") +
           " peer=" + (s.peer[0] != '\0' ? Audit::quoted(s.peer) : std::string("-")) +
           " node=" + std::to_string(node);
}

} // namespace

SessionWatch::~SessionWatch() {
    SessionWatch *self = this;
    // Only the watch that g_watch still names takes the hooks away: once another watch has
    // installed itself, they are that one's. A failed exchange overwrites its first argument,
    // hence the local copy of this.
    if (g_watch.compare_exchange_strong(self, nullptr)) {
        cli_session_event_hook_set(nullptr, nullptr);
        cli_shell_result_hook_set(nullptr);
        cli_session_cleared_hook_set(nullptr, nullptr);
    }
}

bool SessionWatch::install(bool commands) {
    // Stored before the result hook is set, so that on_line() finds the watch from its first call.
    g_watch.store(this);
    cli_session_event_hook_set(on_event, this);
    cli_session_cleared_hook_set(on_cleared, this);
    // line() uses audit_ without a null check and relies on this condition.
    if (audit_ != nullptr)
        cli_shell_result_hook_set(on_line);
    // When the commands cannot be registered, the hooks set above stay in place.
    return !commands || cli_session_cmds_install() == 0;
}

void SessionWatch::set_thread_origin(const char *transport, const std::string &peer) {
    // Only the pointer is kept, so the text must outlast the sessions started on this thread, as a
    // literal does; the peer is copied.
    t_origin.transport = transport;
    t_origin.peer = peer;
}

void SessionWatch::connection_event(const std::string &what) noexcept {
    if (audit_ == nullptr)
        return;
    try {
        audit_->auth("notice " + Audit::quoted(what), true);
    } catch (...) {
    }
}

void SessionWatch::on_event(cli_shell_t *shell, uint32_t event, const char *name, void *ctx) {
    static_cast<SessionWatch *>(ctx)->event(shell, event, name);
}

void SessionWatch::on_line(cli_shell_t *shell, const char *line, uint32_t code) {
    if (SessionWatch *watch = g_watch.load())
        watch->line(shell, line, code);
}

void SessionWatch::on_cleared(uint32_t number, void *ctx) {
    static_cast<SessionWatch *>(ctx)->cleared(number);
}

void SessionWatch::event(cli_shell_t *shell, uint32_t event, const char *name) {
    // Nothing thrown in here may unwind into the library that called the hook; an entry that fails
    // is dropped.
    try {
        if (event == CLI_SESSION_OPENED) {
            if (t_origin.transport != nullptr)
                cli_session_origin_set(shell, t_origin.transport, t_origin.peer.c_str());
            cli_session_info_t s{};
            std::shared_ptr<SessionLink> link = thread_session_link();
            // A session without a link gets no entry, and cleared() then has nothing to end for
            // it.
            if (link && cli_session_info_get(shell, &s) == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                links_[s.number] = link;
            }
            return;
        }
        cli_session_info_t s{};
        if (cli_session_info_get(shell, &s) != 0)
            return;
        // Done before the audit check, because links are kept even when there is no audit trail.
        if (event == CLI_SESSION_CLOSED) {
            std::lock_guard<std::mutex> lock(mutex_);
            links_.erase(s.number);
        }
        if (audit_ == nullptr)
            return;
        switch (event) {
        case CLI_SESSION_LOGGED_IN:
            audit_->auth("login " + identity(s, s.node_id));
            break;
        case CLI_SESSION_LOGIN_FAILED: {
            // Only the names of accounts: what was typed for an unknown
            // name may be a password typed at the wrong question.
            const bool known = name != nullptr && cli_user_exist(name) != 0;
            audit_->auth("login-failed " + identity(s, s.node_id) +
                             " name=" + (known ? Audit::quoted(name) : std::string("(unknown)")),
                         true);
            break;
        }
        // An idle timeout gives "end ... reason=idle-timeout", a logout "logout ...
        // reason=logout".
        case CLI_SESSION_CLOSED:
            // A session that never logged in has told its failures already.
            if (s.logged_in)
                audit_->auth(std::string(s.end_reason == CLI_SESSION_END_LOGOUT ? "logout "
                                                                                  : "end ") +
                             identity(s, s.node_id) + " reason=" + reason_text(s.end_reason));
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

void SessionWatch::line(cli_shell_t *shell, const char *line, uint32_t code) {
    try {
        cli_session_info_t s{};
        if (cli_session_info_get(shell, &s) != 0)
            return;
        audit_->command("line " + identity(s, s.line_node_id) +
                        " outcome=" + std::to_string(code) + " line=" + Audit::quoted(line));
    } catch (...) {
    }
}

void SessionWatch::cleared(uint32_t number) {
    // The shared pointer keeps the link alive for the call below, which is made after mutex_ is
    // released, so that the link's code never runs under the lock that event() needs. An unknown
    // number or an expired link leaves it null.
    std::shared_ptr<SessionLink> link;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = links_.find(number);
        if (it != links_.end())
            link = it->second.lock();
    }
    // The read of a telnet session ends at once, as after a timeout.
    if (link)
        link->session_timed_out();
}

} // namespace vx_host
