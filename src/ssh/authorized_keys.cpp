#include "ssh/authorized_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "vx-cli/cli_user.h"

namespace cli::ssh {

namespace {

constexpr std::size_t kFileMax = 256 * 1024;

// The notices about a file or folder go out once per version of it (its
// identity, size and times), not at every check: a client offers keys as
// fast as it likes, and each offer reads the file again.
class file_versions {
  public:
    // True the first time this version of `path` is seen.
    bool first(const std::string &path, const struct stat &st) {
        version v{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                  st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = seen_.find(path);
        if (it != seen_.end() && it->second == v)
            return false;
        // One entry per account's file and the folder: a bound all the
        // same, should names come and go.
        if (it == seen_.end() && seen_.size() >= kEntriesMax)
            seen_.clear();
        seen_[path] = v;
        return true;
    }

  private:
    struct version {
        dev_t dev;
        ino_t ino;
        off_t size;
        time_t mtime;
        long mtime_ns;
        time_t ctime;
        long ctime_ns;
        bool operator==(const version &) const = default;
    };
    static constexpr std::size_t kEntriesMax = 1024;
    std::mutex mutex_;
    std::unordered_map<std::string, version> seen_;
};

file_versions &versions() {
    static file_versions v;
    return v;
}

// The notices of one check: given, or dropped when this version of the
// file has had them already.
class notices {
  public:
    notices(const notice_log &log, bool quiet) : log_(log), quiet_(quiet) {}
    void notice(const std::string &message) const {
        if (!quiet_)
            log_.notice(message);
    }
    bool quiet() const { return quiet_; }

  private:
    const notice_log &log_;
    bool quiet_;
};

bool usable_name(const char *user) {
    // Looking one byte past the limit tells a name that is too long from one that just fits. With
    // no slash allowed and no leading dot, the name can't leave the folder or mean "." or "..".
    std::size_t len = strnlen(user, CLI_USER_NAME_MAX + 1);
    if (len == 0 || len > CLI_USER_NAME_MAX || user[0] == '.')
        return false;
    for (std::size_t i = 0; i < len; ++i) {
        char c = user[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Nobody but us (or root) may change what the file says.
bool trusted(const struct stat &st, const std::string &what, const notices &log) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        log.notice("ssh: " + what + " belongs to user " + std::to_string(st.st_uid) +
                   ": public key logins refused");
        return false;
    }
    if ((st.st_mode & 022) != 0) {
        log.notice("ssh: group or others may write " + what + ": public key logins refused");
        return false;
    }
    return true;
}

bool read_file(int fd, std::string &text) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buf, static_cast<std::size_t>(n));
        // Tested after the append, so text may exceed the limit by up to one buffer before the
        // whole file is refused.
        if (text.size() > kFileMax)
            return false;
    }
}

// True when the line names the key.
bool line_matches(const std::string &line, ssh_key key, const std::string &file, unsigned number,
                  const notices &log) {
    std::istringstream words(line);
    std::string type;
    std::string b64;
    words >> type >> b64;
    enum ssh_keytypes_e kind = ssh_key_type_from_name(type.c_str());
    if (kind == SSH_KEYTYPE_UNKNOWN) {
        log.notice("ssh: " + file + " line " + std::to_string(number) +
                   ": options or an unknown key type; the line is skipped");
        return false;
    }
    ssh_key listed = nullptr;
    if (ssh_pki_import_pubkey_base64(b64.c_str(), kind, &listed) != SSH_OK || listed == nullptr)
        return false;
    bool same = ssh_key_cmp(listed, key, SSH_KEY_CMP_PUBLIC) == 0;
    ssh_key_free(listed);
    return same;
}

} // namespace

bool key_authorized(const std::string &dir, const char *user, ssh_key key, const notice_log &log) {
    if (dir.empty() || user == nullptr || key == nullptr || !usable_name(user))
        return false;
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(dir_fd, &st) == 0 &&
              trusted(st, "the folder " + dir, notices(log, !versions().first(dir, st)));
    int fd = ok ? ::openat(dir_fd, user, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    ::close(dir_fd);
    if (fd < 0)
        return false;
    const std::string file = dir + "/" + user;
    std::string text;
    ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const notices notices(log, !ok || !versions().first(file, st));
    ok = ok && trusted(st, file, notices);
    if (ok && !read_file(fd, text)) {
        ok = false;
        if (text.size() > kFileMax)
            notices.notice("ssh: " + file + " is larger than " + std::to_string(kFileMax / 1024) +
                           " KB: public key logins refused");
    }
    ::close(fd);
    if (!ok)
        return false;

    // The first check of a version of the file reads it to its end, so
    // that every line's notice goes out then, and only then.
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    bool found = false;
    while (std::getline(lines, line)) {
        ++number;
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (line_matches(line.substr(first), key, file, number, notices)) {
            found = true;
            if (notices.quiet())
                break;
        }
    }
    return found;
}

} // namespace cli::ssh
