#include "state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vx-cli/cli_reg.h"

namespace vx_host {

// One register a line, its name and its address. make_name_file() writes this text out unchanged.
const char kRegisterNames[] = "GLOBAL_JTAG_ID 0xf3000000\n"
                              "GLOBAL_SCRATCH 0xf3000004\n"
                              "NI_HV_GLB_INIT_DONE 0xf3010000\n"
                              "NI_HV_PT_PORT_STATIC_CFG 0xf3010100\n"
                              "NI_HV_PT_PORT_GLB_CFG 0xf3010104\n"
                              "NI_HV_PT_RXMAC_CFG 0xf3010108\n"
                              "DMA_SEC_DMA_LSO_VP_CTRL 0xf3200000\n"
                              "DMA_SEC_DMA_LSO_VP_STATUS 0xf3200004\n";

namespace {

// Reads errno, so it must come before any other call that may change it, close() included.
std::string reason(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

bool write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too; going on would repeat the same write for ever.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_all(int fd, std::string &text, std::size_t max) {
    char buf[4096];
    while (text.size() <= max) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// ---------------------------------------------------------------------------

StateDir::~StateDir() {
    if (fd_ >= 0)
        ::close(fd_); // the lock goes with it
}

bool StateDir::open(const std::string &given, std::string &error) {
    // Without its trailing slashes: with one, a link in its place would be
    // followed.
    std::string path = given;
    // The size test keeps "/" itself from becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    path_ = path;
    // EEXIST says that something has the name, not that it is a folder. The open below settles
    // that: O_DIRECTORY refuses a file and O_NOFOLLOW a link.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = reason("cannot make the state folder '" + path + "'");
        return false;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        error = reason("cannot open the state folder '" + path + "'");
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor, so the answer is about the folder used from here on even if
    // its name is moved. 022 covers the write bits of group and others: mode 0755 passes, 0775
    // does not.
    if (::fstat(fd_, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        error = "the state folder '" + path +
                "' must belong to this user and be writable by no one else";
        return false;
    }
    // Does not wait for another holder. The lock lasts as long as fd_ stays open; on failure the
    // destructor closes fd_.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "the state folder '" + path + "' is in use by another host"
                                     : reason("cannot lock the state folder '" + path + "'");
        return false;
    }
    return true;
}

bool StateDir::read(const char *name, std::string &text, bool &exists, std::string &error) const {
    text.clear();
    int fd = ::openat(fd_, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        exists = false;
        return true;
    }
    exists = true;
    std::string where = path_ + "/" + name;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = fd < 0 ? reason("cannot read '" + where + "'") : "'" + where + "' is not a file";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (!read_all(fd, text)) {
        error = reason("cannot read '" + where + "'");
        ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

// The text goes to a second file that then takes the name in one step, so a reader finds the old
// content or the new, never a part. On failure the old file stays as it was.
bool StateDir::replace(const char *name, const std::string &text, std::string &error) const {
    std::string temp = std::string(name) + ".new";
    // Whatever is there under the temporary name (a file left by a host that
    // stopped, or a link) is removed, not followed.
    ::unlinkat(fd_, temp.c_str(), 0);
    int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd < 0) {
        error = reason("cannot write '" + path_ + "/" + temp + "'");
        return false;
    }
    // fsync comes before the rename, so the name is not moved to a file whose data has yet to
    // reach the disk.
    bool written = write_all(fd, text) && ::fsync(fd) == 0;
    if (!written)
        error = reason("cannot write '" + path_ + "/" + temp + "'");
    // close() can report a late write error. An earlier failure keeps its own message.
    if (::close(fd) != 0 && written) {
        written = false;
        error = reason("cannot write '" + path_ + "/" + temp + "'");
    }
    if (written && ::renameat(fd_, temp.c_str(), fd_, name) != 0) {
        written = false;
        error = reason("cannot replace '" + path_ + "/" + name + "'");
    }
    if (!written)
        ::unlinkat(fd_, temp.c_str(), 0);
    return written;
}

// ---------------------------------------------------------------------------

HeldFile::~HeldFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Takes over fd even when it returns false, so callers must not close it afterwards. The path
// works inside this process and while the descriptor stays open.
bool HeldFile::hold(int fd, std::string &error) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    path_ = "/proc/self/fd/" + std::to_string(fd);
    // A trial open, so that a missing /proc shows here and not at the first later use of the path.
    int probe = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        error = reason("cannot open '" + path_ + "' (is /proc mounted?)");
        return false;
    }
    ::close(probe);
    return true;
}

namespace {

constexpr const char *kWindowMark = "user.vx-cli.window";

// The window file named `name` in `dir_fd`, opened for reading and writing:
// made (mode 0600) when missing (`made` set); otherwise looked at first
// through an O_PATH descriptor, which opens nothing (a device is never
// opened, a FIFO never waited on, a link never followed), and opened only
// when it is a regular file of this user's with a single name that no one
// else may write: a file planted in a shared folder, a hard link to someone
// else's file, a file others can change under the registers, are refused.
int open_window_file(int dir_fd, const char *name, const std::string &what, bool &made,
                     std::string &error) {
    int fd = ::openat(dir_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    made = fd >= 0;
    if (fd >= 0 || errno != EEXIST) {
        if (fd < 0)
            error = reason("cannot open " + what);
        return fd;
    }
    int probe = ::openat(dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (probe < 0 || ::fstat(probe, &st) != 0) {
        error = reason("cannot open " + what);
        if (probe >= 0)
            ::close(probe);
        return -1;
    }
    const char *refusal = S_ISLNK(st.st_mode)          ? "is a symbolic link"
                          : !S_ISREG(st.st_mode)       ? "is not a regular file"
                          : st.st_uid != ::geteuid()   ? "belongs to another user"
                          : st.st_nlink != 1           ? "has other names (hard links)"
                          : (st.st_mode & 022) != 0    ? "is writable by group or others"
                                                       : nullptr;
    if (refusal != nullptr) {
        error = what + " " + refusal +
                " (it must be a regular file of this user's, with one name, writable by no one "
                "else)";
        ::close(probe);
        return -1;
    }
    // The very file looked at, whatever has become of its name since.
    // Opening it changes nothing in it.
    std::string self = "/proc/self/fd/" + std::to_string(probe);
    fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        error = reason("cannot open " + what);
    ::close(probe);
    return fd;
}

// An existing file is a window this host made: of the window's size
// exactly, and marked so when it was made.  A file of that size without the
// mark is taken only in the state folder (where earlier hosts made theirs
// without one; it gets the mark), or on a file system without user extended
// attributes, which cannot hold one.
const char *not_our_window(int fd, bool in_state_folder) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(CLI_REG_WINDOW_END))
        return "was not made by vx-cli-host: it is not of the window's size";
    char mark[2];
    if (::fgetxattr(fd, kWindowMark, mark, sizeof(mark)) >= 0 || errno == ENOTSUP)
        return nullptr;
    if (errno == ENODATA && in_state_folder) {
        ::fsetxattr(fd, kWindowMark, "1", 1, 0);
        return nullptr;
    }
    return "was not made by vx-cli-host: it lacks the user.vx-cli.window mark the host sets";
}

} // namespace

bool open_window(int dir_fd, const char *name, HeldFile &window, std::string &error) {
    std::string what = name == nullptr ? std::string("the register window")
                                        : "the register window '" + std::string(name) + "'";
    bool made = name == nullptr;
    int fd = name == nullptr ? ::memfd_create("vx-cli-window", MFD_CLOEXEC)
                             : open_window_file(dir_fd, name, what, made, error);
    if (fd < 0) {
        if (name == nullptr)
            error = reason("cannot open " + what);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = what + " is not a regular file";
        ::close(fd);
        return false;
    }
    // Only a file made here is sized; any other is left as it is, or used
    // as it is when it is a window made here before.
    if (!made) {
        if (const char *refusal = not_our_window(fd, dir_fd != AT_FDCWD)) {
            error = what + " " + refusal +
                    "; it is left as it is (name a new file, or remove this one)";
            ::close(fd);
            return false;
        }
    } else if (::ftruncate(fd, static_cast<off_t>(CLI_REG_WINDOW_END)) != 0) {
        error = reason("cannot size " + what);
        ::close(fd);
        if (name != nullptr)
            ::unlinkat(dir_fd, name, 0);
        return false;
    } else if (name != nullptr && ::fsetxattr(fd, kWindowMark, "1", 1, 0) != 0 &&
               errno != ENOTSUP) {
        error = reason("cannot mark " + what);
        ::close(fd);
        ::unlinkat(dir_fd, name, 0);
        return false;
    }
    return window.hold(fd, error);
}

bool make_name_file(HeldFile &names, std::string &error) {
    // Writing leaves this descriptor at the end of the text, but opening the path from hold()
    // gives a new one that starts at the beginning.
    int fd = ::memfd_create("vx-cli-reg-names", MFD_CLOEXEC);
    if (fd < 0 || !write_all(fd, kRegisterNames)) {
        error = reason("cannot make the register name file");
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    return names.hold(fd, error);
}

} // namespace vx_host
