// Files the host keeps for the simulator: the state folder, and files the
// library opens by a path while the host holds them open.
#pragma once

#include <string>

namespace vx_host {

// A folder of the host's own: a real folder (not a link), owned by this
// user and writable by no one else, made with mode 0700 when missing, and
// locked for this host while it is open (a second host on it is refused).
// Its files are opened without following links.
class StateDir {
  public:
    StateDir() = default;
    ~StateDir();
    StateDir(const StateDir &) = delete;
    StateDir &operator=(const StateDir &) = delete;

    bool open(const std::string &path, std::string &error);
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

    // The content of the regular file `name`; `exists` false (and true
    // returned) when there is none.
    bool read(const char *name, std::string &text, bool &exists, std::string &error) const;
    // Replaces `name` with a new file (mode 0600) holding `text`, written in
    // full and renamed into place, so that the old or the new content is
    // there at any moment.
    bool replace(const char *name, const std::string &text, std::string &error) const;

  private:
    int fd_ = -1;
    std::string path_;
};

// A file held open by the host that the library opens by path: the path
// is "/proc/self/fd/N", so it always names this very file, whatever happens
// to the name it was opened under.
class HeldFile {
  public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

    // Takes `fd` (closed by this object from now on) and checks that its
    // path opens.
    bool hold(int fd, std::string &error);
    const std::string &path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// The register window for the register commands, sparse, of the window's
// end address in bytes (they map it at the window's base).  With `name`
// null, a new anonymous file that goes with the host; otherwise the regular
// file `name` relative to the folder `dir_fd` (AT_FDCWD: the working
// folder; otherwise the state folder), created with mode 0600 when missing
// and marked (extended attribute user.vx-cli.window), and reused when
// present only when it is a window made by the host: of the window's size
// and marked (in the state folder, or where the file system holds no user
// attributes, the size alone).  Any other file is refused and left as it
// is: the host never extends or truncates a file it did not make.
bool open_window(int dir_fd, const char *name, HeldFile &window, std::string &error);

// The simulator's register name file: an anonymous file holding
// kRegisterNames.
bool make_name_file(HeldFile &names, std::string &error);

// A handful of register names, among them instances of both repeating
// blocks (base names beginning with "NI_HV_PT", stride 0x90, and
// "DMA_SEC_DMA_LSO_VP", stride 0xA0): one "NAME 0xADDRESS" a line.
extern const char kRegisterNames[];

// Writes all of text to fd (again after EINTR); false when a write fails.
bool write_all(int fd, const std::string &text);
// Reads fd to its end into text (again after EINTR), stopping once text
// holds more than max bytes; false when a read fails (errno tells).
bool read_all(int fd, std::string &text, std::size_t max = std::string::npos);

} // namespace vx_host
