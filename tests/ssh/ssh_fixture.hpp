// A server of the SSH component in the test process, with its own folder
// (host key, authorized keys), the library initialised with the login on,
// and the notices it logs.
#pragma once

#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/temp_dir.hpp"
#include "support/ssh_client.hpp"
#include "vx-cli/cli.h"
#include "vx-cli/cli_ssh.h"

namespace vx_test {

// A new Ed25519 key; freed with ssh_key_free().
inline ssh_key new_key() {
    ssh_key key = nullptr;
    return ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) == SSH_OK ? key : nullptr;
}

// "ssh-ed25519 AAAA... comment", as an authorized_keys line.
inline std::string public_line(ssh_key key, const std::string &comment = "test") {
    char *b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK)
        return "";
    // The text is copied before b64, which libssh allocated, is freed. No newline is added, so a
    // caller writing a key file appends one.
    std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64 + " " + comment;
    ssh_string_free_char(b64);
    return line;
}

class SshServerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ::chmod(dir.path().c_str(), 0700);
        // Logins by key are refused when others may write this folder, so it starts with mode
        // 0700.
        ASSERT_EQ(::mkdir(dir.file("keys").c_str(), 0700), 0);
        // Read only here, so a derived fixture clears it before calling this SetUp().
        if (configure_password) {
            ASSERT_EQ(cli_user_builtin_password_set("s3cret"), 0u);
        }
        ASSERT_EQ(cli_init(3, 1), 0u);
        ASSERT_EQ(cli_user_add(CLI_PRI_NORMAL, "op", "pw-op"), 0u);
        // The 4 counts the bytes without the terminating null; a shell session's output starts
        // with them.
        cli_logo_set("hi\r\n", 4);
        cli_ssh_settings_init(&settings);
        // With port 0 the system picks a free port, which port() reports after start().
        settings.port = 0;
        settings.bind_address = "127.0.0.1";
        key_file = dir.file("host_key");
        keys_dir = dir.file("keys");
        // settings keeps bare pointers into key_file and keys_dir, so neither string may change
        // while they are in use.
        settings.host_key_file = key_file.c_str();
        settings.authorized_keys_dir = keys_dir.c_str();
        settings.log = collect;
        settings.log_ctx = this;
        // Without this flag, starting a server makes the whole test process non-dumpable.
        settings.flags = CLI_SSH_KEEP_DUMPABLE;
    }
    // Stops the server while log_ctx still points to a live fixture.
    void TearDown() override { stop(); }

    // Uses settings as they stand, so a test changes them first. Only one handle is kept: call
    // stop() before starting another server.
    bool start() {
        char error[256];
        server = cli_ssh_server_start(&settings, error, sizeof(error));
        last_error = error;
        return server != nullptr;
    }
    void stop() {
        cli_ssh_server_stop(server);
        // A test may stop the server itself; the null keeps TearDown() from passing the same
        // handle again.
        server = nullptr;
    }
    uint16_t port() const { return cli_ssh_server_port(server); }

    // A client logged in by password (the fixture's accounts).
    bool login(SshClient &c, const std::string &user = "valdrex",
               const std::string &password = "s3cret") {
        return c.connect(port(), user) && c.login_password(password) == SSH_AUTH_SUCCESS;
    }

    std::vector<std::string> notices() {
        // The copy is made under the lock, so callers can walk it while collect() appends.
        std::lock_guard<std::mutex> lock(mutex);
        return logged;
    }
    bool logged_containing(const std::string &text) {
        // Looks once, without waiting, through everything logged since the fixture was made;
        // earlier notices match too.
        for (const std::string &n : notices())
            if (n.find(text) != std::string::npos)
                return true;
        return false;
    }

    static void collect(void *ctx, const char *message) {
        auto *self = static_cast<SshServerTest *>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->logged.emplace_back(message);
    }

    bool configure_password = true;
    TempDir dir;
    std::string key_file;
    std::string keys_dir;
    cli_ssh_settings_t settings{};
    cli_ssh_server_t *server = nullptr;
    std::string last_error;
    std::mutex mutex;
    std::vector<std::string> logged;
};

} // namespace vx_test
