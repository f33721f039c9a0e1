/*
 * Decides whether a key may log an account in by narrowing from folder to file to line. The name
 * is screened first, then the folder and the file are each opened and checked through their
 * descriptors, and the text is read whole before its lines are compared up to the first match. A
 * refusal or a failed system call gives the same false as an unlisted key, and only some of them
 * leave a notice. Nothing is kept between calls.
 */
#include "ssh/authorized_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "vx-cli/cli_user.h"

namespace cli::ssh {

namespace {

constexpr std::size_t kFileMax = 256 * 1024;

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
bool trusted(const struct stat &st, const std::string &what, const Log &log) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        log.notice("ssh: " + what + " belongs to user " + std::to_string(st.st_uid) +
                   ": public key logins refused");
        return false;
    }
    // Mode 0644 passes (0644 & 022 is 0); 0664 leaves 020 and is refused.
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
                  const Log &log) {
    std::istringstream words(line);
    std::string type;
    std::string b64;
    // Only two words are read, so a trailing key comment is ignored. A line that begins with
    // options puts them in type, which then names no known key type.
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

bool key_authorized(const std::string &dir, const char *user, ssh_key key, const Log &log) {
    if (dir.empty() || user == nullptr || key == nullptr || !usable_name(user))
        return false;
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(dir_fd, &st) == 0 && trusted(st, "the folder " + dir, log);
    // Opening relative to the checked folder keeps a swapped path from mattering. A symbolic link
    // fails to open, and a FIFO can't block here before its type is tested.
    int fd = ok ? ::openat(dir_fd, user, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1;
    ::close(dir_fd);
    if (fd < 0)
        return false;
    const std::string file = dir + "/" + user;
    std::string text;
    ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && trusted(st, file, log) &&
         read_file(fd, text);
    ::close(fd);
    if (!ok)
        return false;

    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so a notice gives the number an editor shows.
        ++number;
        std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (line_matches(line.substr(first), key, file, number, log))
            return true;
    }
    return false;
}

} // namespace cli::ssh
