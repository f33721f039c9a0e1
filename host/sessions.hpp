// The host's view of its sessions (console, telnet and SSH alike): the
// library numbers them and keeps who and where (cli_session.h); this file
// tells the library each session's transport and peer, sends every line
// run and every login, logout and timeout to the audit trail, and ends the
// read of a session that "clear session N" has ended.
//
//   vx_host::SessionWatch watch(&audit);   // audit may be null
//   watch.install(session_cmds);           // hooks, and the commands
//   ... in a session thread, before its session starts:
//   vx_host::SessionWatch::set_thread_origin("telnet", address);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audit.hpp"
#include "timer.hpp"
#include "vx-cli/cli_session.h"

namespace vx_host {

class SessionWatch {
  public:
    // `audit` (null: none) must outlive the watch.
    explicit SessionWatch(Audit *audit) : audit_(audit) {}
    // Takes the hooks away again.
    ~SessionWatch();
    SessionWatch(const SessionWatch &) = delete;
    SessionWatch &operator=(const SessionWatch &) = delete;

    // Sets the library's hooks; with `commands`, registers "show users",
    // "clear session N" and "show accounts".  False when the commands could
    // not be registered.
    bool install(bool commands);

    // The transport and the peer of the sessions that start on this thread
    // (those of cli_main(); an SSH session names its own).
    static void set_thread_origin(const char *transport, const std::string &peer);

    // A refused or closed connection, from the notices.
    void connection_event(const std::string &what) noexcept;

  private:
    static void on_event(cli_shell_t *shell, uint32_t event, const char *name, void *ctx);
    static void on_line(cli_shell_t *shell, const char *line, uint32_t code);
    static void on_cleared(uint32_t number, void *ctx);
    void event(cli_shell_t *shell, uint32_t event, const char *name);
    void line(cli_shell_t *shell, const char *line, uint32_t code);
    void cleared(uint32_t number);

    Audit *audit_;
    std::mutex mutex_;
    // The link of each telnet session: what ends its read.
    std::map<uint32_t, std::weak_ptr<SessionLink>> links_;
};

} // namespace vx_host
