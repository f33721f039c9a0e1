/*
 * Moves the user table to and from a line-based text file in one folder. load() opens the folder,
 * checks the file's type, owner, mode and size, and hands its text to parse(), which fills the
 * table; save() goes the other way with the text render() makes. Both work relative to the folder
 * descriptor that load() opens and the object keeps, so load() comes before watch() and save().
 * After watch(), the table's change hook reaches save() through on_change().
 */
#include "accounts_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "state.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_user.h"

namespace vx_host {

namespace {

const char kHeader[] = "vx-cli-host accounts 1";
const char kTemporary[] = "accounts.new";
// The table's size bounds the file's: ten lines of a name, a digit and a
// digest, with room to spare.
constexpr std::size_t kFileMax = 64 * 1024;

// Codes 33 to 126: printable ASCII without the space, which separates the fields of a line.
bool name_char(unsigned char c) {
    return c > 32 && c < 127;
}

// One parsed line, held back until the whole text has passed, so that a malformed later line
// leaves the table untouched.
struct Entry {
    std::string name;
    unsigned privilege = 0;
    std::string digest;
};

std::string builtin_name() {
    char name[CLI_USER_NAME_MAX + 1] = "";
    cli_user_builtin_name_get(name, sizeof(name));
    return name;
}

} // namespace

AccountsFile::~AccountsFile() {
    // The hook holds a bare pointer to this object, so it is taken off before the descriptor is
    // closed and the members go.
    cli_user_change_hook_set(nullptr, nullptr);
    if (dir_fd_ >= 0)
        ::close(dir_fd_);
}

std::string AccountsFile::render() {
    const std::string builtin = builtin_name();
    std::string text = std::string(kHeader) + "\n";
    for (uint32_t i = 0; i < CLI_USER_MAX; ++i) {
        cli_user_t user{};
        // An index without an account is skipped, not taken for the end of the table.
        if (cli_user_entry_get(i, &user) != 0)
            continue;
        // An account whose digest does not begin with '$' is left out as well as the built-in one.
        if (builtin != user.name && user.password_digest[0] == '$')
            text += std::string(user.name) + " " + std::to_string(user.privilege) + " " +
                    user.password_digest + "\n";
        // The copy holds a digest; a plain memset just before the end of its scope could be
        // optimised away.
        explicit_bzero(&user, sizeof(user));
    }
    return text;
}

bool AccountsFile::parse(const std::string &text, std::string &error) {
    std::istringstream in(text);
    std::string line;
    std::vector<Entry> entries;
    std::set<std::string> names;
    const std::string builtin = builtin_name();
    unsigned number = 0;
    bool header = false;
    while (std::getline(in, line)) {
        ++number;
        const std::string at = "line " + std::to_string(number) + ": ";
        if (!header) {
            if (line != kHeader) {
                error = at + "not an accounts file (the first line is not \"" + kHeader + "\")";
                return false;
            }
            header = true;
            continue;
        }
        Entry e;
        std::size_t a = line.find(' ');
        std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        // Exactly two spaces are accepted. In "alice 2 $x" they are at a = 5 and b = 7, giving the
        // name from 0, the privilege from 6 and the digest from 8. An empty line has none and is
        // refused too.
        if (b == std::string::npos || line.find(' ', b + 1) != std::string::npos) {
            error = at + "not \"NAME PRIVILEGE DIGEST\"";
            return false;
        }
        e.name = line.substr(0, a);
        std::string privilege = line.substr(a + 1, b - a - 1);
        e.digest = line.substr(b + 1);
        bool name_ok = !e.name.empty() && e.name.size() <= CLI_USER_NAME_MAX;
        for (unsigned char c : e.name)
            name_ok = name_ok && name_char(c);
        if (!name_ok) {
            error = at + "not an account name";
            return false;
        }
        // One character only, so "03" and "12" are refused before the digit is converted.
        if (privilege.size() != 1 || privilege[0] < '1' || privilege[0] > '4') {
            error = at + "the privilege is not 1 to 4";
            return false;
        }
        e.privilege = static_cast<unsigned>(privilege[0] - '0');
        // insert() both looks for the name and records it; its second value is false for a
        // repeated name.
        if (e.name == builtin || !names.insert(e.name).second) {
            error = at + "the account " + e.name + " is there twice (or is the built-in one)";
            return false;
        }
        entries.push_back(std::move(e));
    }
    if (!header) {
        error = "the file is empty";
        return false;
    }
    // An equal count is refused too: the built-in account is in the same table and needs a place.
    if (entries.size() >= CLI_USER_MAX) {
        error = "more accounts than the table holds";
        return false;
    }
    // Each digest is checked by the table itself; a refused one refuses the
    // file, and the accounts added before it are taken out again.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        uint32_t rc = cli_user_add_digest(static_cast<uint8_t>(e.privilege), e.name.c_str(),
                                          e.digest.c_str());
        if (rc != 0) {
            // Stops short of i: when the refusal is CLI_ERR_USER_EXIST, that name belongs to an
            // account that was there before and must stay.
            for (std::size_t j = 0; j < i; ++j)
                cli_user_del(entries[j].name.c_str());
            error = "the account " + e.name +
                    (rc == CLI_ERR_USER_EXIST ? " exists already"
                     : rc == CLI_ERR_USER_FULL ? ": the table is full"
                                               : " has no usable digest");
            return false;
        }
    }
    return true;
}

bool AccountsFile::load(const std::string &dir, std::string &error) {
    dir_ = dir;
    dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd_ < 0) {
        error = "cannot open the state folder '" + dir + "': " + std::strerror(errno);
        return false;
    }
    const std::string path = dir + "/" + kName;
    int fd = ::openat(dir_fd_, kName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    // No file is a normal first start: the table stays as it is, and the first save() makes the
    // file.
    if (fd < 0 && errno == ENOENT)
        return true;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = "cannot read the accounts file '" + path + "': " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // The checks use fstat() on the open descriptor, so they hold for the very file that is read,
    // even if the name is given to another one meanwhile. A mode of 0640 is refused for its group
    // read bit.
    const char *why = nullptr;
    if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if (st.st_uid != ::geteuid())
        why = "belongs to another user";
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        why = "is open to its group or others (chmod 600)";
    else if (static_cast<std::size_t>(st.st_size) > kFileMax)
        why = "is too large for a list of accounts";
    std::string text;
    if (why == nullptr) {
        // The file may have grown since fstat(), so the length of the text read is tested again.
        if (!read_all(fd, text, kFileMax))
            why = "cannot be read";
        else if (text.size() > kFileMax)
            why = "is too large for a list of accounts";
    }
    ::close(fd);
    if (why != nullptr) {
        error = "the accounts file '" + path + "' " + why;
        return false;
    }
    std::string what;
    if (!parse(text, what)) {
        error = "the accounts file '" + path + "' is damaged (" + what +
                "): it is left as it is; repair or remove it";
        return false;
    }
    return true;
}

void AccountsFile::watch() {
    // Set after load(), so that the accounts parse() adds do not set off saves through this
    // object.
    cli_user_change_hook_set(on_change, this);
}

// The hook has no result to give back, so a failed save is only reported on stderr and the change
// in the table stands.
void AccountsFile::on_change(void *ctx) {
    auto *self = static_cast<AccountsFile *>(ctx);
    std::string error;
    if (!self->save(error))
        std::fprintf(stderr, "vx-cli-host: %s\n", error.c_str());
}

bool AccountsFile::save(std::string &error) {
    // Taken before render(), not just around the writing: otherwise a thread holding an older text
    // could rename it over the newer one of another thread.
    std::lock_guard<std::mutex> lock(save_mutex_);
    const std::string text = render();
    ::unlinkat(dir_fd_, kTemporary, 0);
    // O_EXCL insists on a new file, which is why a leftover one is unlinked first. A new file gets
    // mode 0600 at most, which the mode check in load() needs.
    int fd = ::openat(dir_fd_, kTemporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0600);
    if (fd < 0) {
        error = "cannot write the accounts file in '" + dir_ + "': " + std::strerror(errno);
        return false;
    }
    // Flushed before the rename, or a crash could leave the final name on a file whose content
    // never reached the disk.
    bool ok = write_all(fd, text) && ::fsync(fd) == 0;
    // close() stands first so that it runs even when the writing has failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(dir_fd_, kTemporary, dir_fd_, kName) != 0) {
        error = "cannot write the accounts file in '" + dir_ + "': " + std::strerror(errno);
        ::unlinkat(dir_fd_, kTemporary, 0);
        return false;
    }
    ::fsync(dir_fd_);
    return true;
}

} // namespace vx_host
