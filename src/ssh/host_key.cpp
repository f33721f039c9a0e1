/*
 * Loads the server's Ed25519 private key from a file, or makes one when the path does not exist.
 * An existing file is opened once, and its checks and its reading both go through that descriptor,
 * before the text is parsed into a key. A missing file leads to a new key that is written under a
 * temporary name and renamed into place. Failures return nullptr with the reason in error; a key
 * that is returned belongs to the caller, who frees it.
 */
#include "ssh/host_key.hpp"

#include <fcntl.h>
#include <string.h> // explicit_bzero
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cli::ssh {

namespace {

constexpr std::size_t kKeyFileMax = 64 * 1024;

// Key text, wiped when it goes.
struct secret_text {
    // Must not grow once key text is in it: a reallocation would leave an old copy behind that the
    // destructor does not wipe.
    std::vector<char> bytes;
    ~secret_text() {
        if (!bytes.empty())
            explicit_bzero(bytes.data(), bytes.size());
    }
};

std::string mode_text(mode_t mode) {
    char text[8];
    // The mask leaves at most four octal digits, so the text fits: a regular file of mode 0640
    // gives "0640".
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool read_key_file(int fd, const std::string &path, secret_text &text, std::string &error) {
    // Asks about the open descriptor, not the path, so the answers hold for the very file read
    // below even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = "cannot read the host key " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "the host key " + path + " is not a regular file";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = "the host key " + path + " belongs to user " + std::to_string(st.st_uid) +
                ", not to this process's user " + std::to_string(::geteuid());
        return false;
    }
    // Any bit for group or others refuses the file: 0640 leaves 040, while 0600 and 0400 leave 0.
    if ((st.st_mode & 077) != 0) {
        error = "the host key " + path + " has mode " + mode_text(st.st_mode) +
                ": group or others may read or change it (chmod 600 it)";
        return false;
    }
    if (st.st_size <= 0 || static_cast<std::size_t>(st.st_size) > kKeyFileMax) {
        error = "the host key " + path + " is empty or too large";
        return false;
    }
    // Sized once for the whole file, with one byte more for the NUL that the parser needs to find
    // the end.
    text.bytes.resize(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(st.st_size)) {
        ssize_t n = ::read(fd, text.bytes.data() + got, static_cast<std::size_t>(st.st_size) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // A file that shrank since fstat ends the loop early, so the NUL goes after the bytes really
    // read.
    text.bytes[got] = '\0';
    return true;
}

ssh_key parse_key(const secret_text &text, const std::string &path, std::string &error) {
    ssh_key key = nullptr;
    // Neither a passphrase nor a callback to ask for one is given, so an encrypted key fails here
    // instead of prompting.
    if (ssh_pki_import_privkey_base64(text.bytes.data(), nullptr, nullptr, nullptr, &key) !=
            SSH_OK ||
        key == nullptr) {
        error = "the host key " + path +
                " is not a private key in OpenSSH form without a passphrase";
        return nullptr;
    }
    if (ssh_key_type(key) != SSH_KEYTYPE_ED25519) {
        error = std::string("the host key ") + path + " is a " + ssh_key_type_to_char(ssh_key_type(key)) +
                " key; the server takes an Ed25519 key";
        ssh_key_free(key);
        return nullptr;
    }
    return key;
}

bool write_all(int fd, const char *data, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

ssh_key make_key(const std::string &path, const notice_log &log, std::string &error) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK || key == nullptr) {
        error = "cannot make a host key";
        return nullptr;
    }
    char *b64 = nullptr;
    if (ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &b64) != SSH_OK ||
        b64 == nullptr) {
        ssh_key_free(key);
        error = "cannot write out the new host key";
        return nullptr;
    }
    // Beside the final path, so that the rename stays within one file system and replaces the name
    // in one step.
    std::string tmp = path + ".new-XXXXXX";
    int fd = ::mkstemp(tmp.data()); // mode 0600
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0 && write_all(fd, b64, std::strlen(b64)) &&
              ::fsync(fd) == 0;
    // Kept now, as the cleanup calls below may change errno before the message is built.
    int saved = errno;
    explicit_bzero(b64, std::strlen(b64));
    ssh_string_free_char(b64);
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        saved = errno;
        ok = false;
    }
    if (!ok) {
        if (fd >= 0)
            ::unlink(tmp.c_str());
        ssh_key_free(key);
        error = "cannot write the new host key " + path + ": " + std::strerror(saved);
        return nullptr;
    }
    log.notice("ssh: made the host key " + path + ", fingerprint ED25519 " + key_fingerprint(key));
    return key;
}

} // namespace

std::string key_fingerprint(ssh_key key) {
    unsigned char *hash = nullptr;
    size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK)
        return "";
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    ssh_clean_pubkey_hash(&hash);
    std::string fingerprint = text != nullptr ? text : "";
    ssh_string_free_char(text);
    return fingerprint;
}

ssh_key load_host_key(const std::string &path, const notice_log &log, std::string &error) {
    if (path.empty()) {
        error = "no host key file given";
        return nullptr;
    }
    // O_NONBLOCK keeps a FIFO at this path from blocking the open until a writer comes;
    // read_key_file then refuses it as not regular.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        return make_key(path, log, error);
    if (fd < 0) {
        error = errno == ELOOP ? "the host key " + path + " is a symbolic link"
                               : "cannot read the host key " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    secret_text text;
    bool ok = read_key_file(fd, path, text, error);
    ::close(fd);
    return ok ? parse_key(text, path, error) : nullptr;
}

} // namespace cli::ssh
