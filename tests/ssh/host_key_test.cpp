// The host key: made once with mode 0600, read back, and refused when
// others could read or change it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/temp_dir.hpp"
#include "ssh/host_key.hpp"

namespace {

using cli::ssh::key_fingerprint;
using cli::ssh::load_host_key;
using cli::ssh::notice_log;

// Collects notices for exact comparison. The callback is static and gets its object through ctx,
// and the newline after each message makes an extra or missing notice show up in the text.
struct Notices {
    std::string text;
    static void add(void *ctx, const char *m) { static_cast<Notices *>(ctx)->text += std::string(m) + "\n"; }
};

// What OpenSSH's ssh-keygen says the file's fingerprint is.
std::string keygen_fingerprint(const std::string &path) {
    // The single quotes keep the path one shell word. Error output is dropped, so a failing
    // ssh-keygen prints no line and the function returns "", which matches no real fingerprint.
    std::string cmd = "ssh-keygen -l -E sha256 -f '" + path + "' 2>/dev/null";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "";
    char line[512] = {};
    std::string out = std::fgets(line, sizeof(line), p) != nullptr ? line : "";
    ::pclose(p);
    std::size_t at = out.find("SHA256:");
    // Cuts out one word: from a line such as "256 SHA256:abc name (ED25519)" it returns
    // "SHA256:abc". With no space after it, the count is huge and substr stops at the end of the
    // line.
    return at == std::string::npos ? "" : out.substr(at, out.find(' ', at) - at);
}

TEST(HostKey, MadeOnceThenReadBack) {
    vx_test::TempDir dir;
    Notices notices;
    notice_log log(Notices::add, &notices);
    std::string error;
    const std::string path = dir.file("key");
    ssh_key made = load_host_key(path, log, error);
    ASSERT_NE(made, nullptr) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits but keeps setuid, setgid and sticky, so the mode must be
    // exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string fingerprint = key_fingerprint(made);
    EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(notices.text, "ssh: made the host key " + path + ", fingerprint ED25519 " +
                                fingerprint + "\n");
    // The file is OpenSSH's own form: its ssh-keygen (openssh-client) reads
    // it and sees the same key.
    EXPECT_EQ(keygen_fingerprint(path), fingerprint);

    // Emptied so that the check after the second load sees only what that load logs.
    notices.text.clear();
    ssh_key again = load_host_key(path, log, error);
    ASSERT_NE(again, nullptr) << error;
    EXPECT_EQ(key_fingerprint(again), fingerprint);
    EXPECT_EQ(notices.text, ""); // not made again
    ssh_key_free(made);
    ssh_key_free(again);
    // No temporary file was left beside it.
    std::vector<std::string> names;
    if (DIR *d = ::opendir(dir.path().c_str())) {
        while (dirent *e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"key"});
}

TEST(HostKey, RefusedFiles) {
    vx_test::TempDir dir;
    notice_log log(nullptr, nullptr);
    std::string error;
    ssh_key key = load_host_key(dir.file("good"), log, error);
    ASSERT_NE(key, nullptr) << error;
    ssh_key_free(key);
    // The copies below hold the bytes of a key that was just accepted, so only their mode or owner
    // can be the cause of a refusal.
    const std::string text = dir.read("good");
    ASSERT_TRUE(dir.write("open", text));
    ::chmod(dir.file("open").c_str(), 0644);
    ASSERT_TRUE(dir.write("group", text));
    ::chmod(dir.file("group").c_str(), 0660);
    // The target is the accepted key, so the link itself is what gets refused.
    ASSERT_EQ(::symlink(dir.file("good").c_str(), dir.file("link").c_str()), 0);
    ASSERT_TRUE(dir.write("junk", "not a key\n"));
    ::chmod(dir.file("junk").c_str(), 0600);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    // A readable private key of another type: it gets as far as the check of the key type. The
    // test needs ssh-keygen installed and stops here without it.
    ASSERT_EQ(std::system(("ssh-keygen -q -t ecdsa -N '' -f '" + dir.file("ecdsa") +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
    struct Case {
        const char *name;
        const char *error;
    };
    // The last name lies in a directory that does not exist, so the load tries to make a key and
    // fails to write it.
    const Case cases[] = {
        {"open", "has mode 0644: group or others may read or change it (chmod 600 it)"},
        {"group", "has mode 0660"},
        {"link", "is a symbolic link"},
        {"junk", "is not a private key in OpenSSH form without a passphrase"},
        {"folder", "is not a regular file"},
        {"ecdsa", "the server takes an Ed25519 key"},
        {"missing/key", "cannot write the new host key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Text left from the case before must not satisfy the search below.
        error.clear();
        EXPECT_EQ(load_host_key(dir.file(c.name), log, error), nullptr);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Someone else's file (root can hand it over to test it).
    if (::geteuid() == 0) {
        ASSERT_TRUE(dir.write("theirs", text));
        ::chmod(dir.file("theirs").c_str(), 0600);
        ASSERT_EQ(::chown(dir.file("theirs").c_str(), 65534, 65534), 0);
        EXPECT_EQ(load_host_key(dir.file("theirs"), log, error), nullptr);
        EXPECT_NE(error.find("belongs to user 65534"), std::string::npos) << error;
    }
}

} // namespace
