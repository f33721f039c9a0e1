// The host's audit trail: one line for every line a session runs (its
// secret words already masked by the library) and for every login, failed
// login, logout, idle timeout, ended session and refused connection, with
// the session's number, account, privilege, transport, peer and node.
//
//   vx_host::Audit audit;
//   audit.open_syslog("/dev/log", LOG_LOCAL0, error);   // or open_file(path, error)
//   audit.auth("login session=1 ...");                   // authpriv
//   audit.command("line session=1 ...");                 // the audit facility
//
// To syslog, the messages go as datagrams on the syslog socket (the format
// of syslog(3), with the tag "vx-cli-host" and the process id), never
// waiting: a message the socket does not take at once is counted as
// dropped.  To a file, each message is one line appended with one write.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vx_host {

class Audit {
  public:
    Audit() = default;
    ~Audit();
    Audit(const Audit &) = delete;
    Audit &operator=(const Audit &) = delete;

    // Sends to the unix datagram socket at `path`; the lines run go with
    // `facility` (a LOG_* facility value), the rest under LOG_AUTHPRIV.
    // False with the reason when no socket can be made (a socket path that
    // does not exist yet is tried again at every message).
    bool open_syslog(const std::string &path, int facility, std::string &error);
    // Appends to the file at `path`, made with mode 0600 when missing.  A
    // link, anything but a regular file, a file of another user and one its
    // group or others may write are refused.
    bool open_file(const std::string &path, std::string &error);
    bool is_open() const { return fd_ >= 0; }

    // An authentication event: logins, logouts, timeouts, connections.
    void auth(const std::string &message, bool warning = false) noexcept;
    // A line run by a session.
    void command(const std::string &message) noexcept;

    // Messages the syslog socket did not take, for tests.
    uint64_t dropped() const;

    // A text as one field of a message: in double quotes, with '"' and '\'
    // escaped and control and non-ASCII bytes as \xHH.
    static std::string quoted(const std::string &text);

  private:
    void send(int priority, const std::string &message) noexcept;
    bool connect_locked() noexcept;

    mutable std::mutex mutex_;
    int fd_ = -1;
    bool to_syslog_ = false;
    bool connected_ = false;
    std::string socket_path_;
    int facility_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace vx_host
