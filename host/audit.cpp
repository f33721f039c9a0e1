/*
 * Formats audit messages and delivers them through one descriptor, either a datagram socket to
 * syslog or a file opened for appending. open_syslog() or open_file() comes first, before the
 * object is shared between threads; without a descriptor send() returns at once. auth() and
 * command() differ in the priority they pass to send(), which builds the text without the lock and
 * then delivers it under mutex_. That lock guards the connection state and the count of messages
 * that could not be delivered, which callers are not told of.
 */
#include "audit.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vx_host {

namespace {

// A message longer than this is cut: a datagram of syslog's own size.
constexpr std::size_t kMessageMax = 2048;

} // namespace

Audit::~Audit() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool Audit::open_syslog(const std::string &path, int facility, std::string &error) {
    sockaddr_un addr{};
    // The size must stay below that of sun_path to leave room for the closing zero;
    // connect_locked() copies the path without a check of its own.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        error = "the syslog socket path '" + path + "' is too long";
        return false;
    }
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        error = std::string("cannot make a socket for syslog: ") + std::strerror(errno);
        return false;
    }
    to_syslog_ = true;
    socket_path_ = path;
    facility_ = facility;
    std::lock_guard<std::mutex> lock(mutex_);
    // The result is not looked at: with no daemon listening yet, connected_ stays false and send()
    // tries again.
    connect_locked();
    return true;
}

bool Audit::open_file(const std::string &path, std::string &error) {
    // The mode applies only to a file made here; the checks below deal with one that was there
    // already.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0600);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = "cannot open the audit file '" + path + "': " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Only write access by others is refused, so an existing file of mode 0644 passes and one of
    // mode 0620 does not.
    const char *why = nullptr;
    if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if (st.st_uid != ::geteuid())
        why = "belongs to another user";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = "may be written by its group or others (chmod 600)";
    if (why != nullptr) {
        error = "the audit file '" + path + "' " + why;
        ::close(fd);
        return false;
    }
    // Set only once every check has passed, so is_open() stays false after a refusal.
    fd_ = fd;
    return true;
}

bool Audit::connect_locked() noexcept {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path_.c_str(), socket_path_.size());
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0;
    return connected_;
}

void Audit::auth(const std::string &message, bool warning) noexcept {
    // Facility and severity share one number: authpriv is 80, so an info message goes out as <86>
    // and a warning as <84>.
    send(LOG_AUTHPRIV | (warning ? LOG_WARNING : LOG_INFO), message);
}

void Audit::command(const std::string &message) noexcept {
    send(facility_ | LOG_INFO, message);
}

uint64_t Audit::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

// A line feed becomes \x0a, so a quoted text cannot begin a new line in the file. The backslash is
// escaped as well, which keeps a typed \x0a distinct from a real one.
std::string Audit::quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 32 || c >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

void Audit::send(int priority, const std::string &message) noexcept {
    if (fd_ < 0)
        return;
    // The cut applies to the message alone; the header and the line end come on top.
    const std::string body = message.substr(0, kMessageMax);
    std::time_t now = std::time(nullptr);
    struct tm parts {};
    char stamp[40] = "";
    char head[96];
    if (to_syslog_) {
        // The header of syslog(3): priority, local time, tag and process.
        localtime_r(&now, &parts);
        std::strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &parts);
        std::snprintf(head, sizeof(head), "<%d>%s vx-cli-host[%d]: ", priority, stamp,
                      static_cast<int>(::getpid()));
    } else {
        // The file has UTC with a Z, unlike the local time of the syslog form. It shows the kind
        // of event as a word, and the severity does not appear.
        gmtime_r(&now, &parts);
        std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &parts);
        std::snprintf(head, sizeof(head), "%s vx-cli-host[%d]: %s: ", stamp,
                      static_cast<int>(::getpid()),
                      (priority & LOG_FACMASK) == LOG_AUTHPRIV ? "auth" : "command");
    }
    std::string text;
    try {
        text = head + body;
        if (!to_syslog_)
            text.push_back('\n');
    } catch (...) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!to_syslog_) {
        // One write for the whole line: appended lines of several threads
        // never mix.
        ssize_t n;
        do {
            n = ::write(fd_, text.data(), text.size());
        } while (n < 0 && errno == EINTR);
        // A line written only in part counts as dropped too; the rest is not sent in a second
        // write.
        if (n != static_cast<ssize_t>(text.size()))
            ++dropped_;
        return;
    }
    // After a daemon restart the first send fails and clears connected_, and the second round
    // connects anew and sends. If that fails too, the message counts as one drop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connected_ && !connect_locked())
            break;
        if (::send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
            return;
        // The receiver's queue is full: a new connection would not help, and waiting would hold up
        // the session.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        connected_ = false; // the daemon restarted: connect again, once
    }
    ++dropped_;
}

} // namespace vx_host
