// The SSH server in the test process, driven by libssh's client: logins
// and their refusals, shell and exec sessions, refused requests, the
// session bound, the login grace time and the server's stop.
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' count of the heap in use (their allocator_interface.h).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "ssh/ssh_fixture.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using vx_test::SshClient;
using vx_test::SshServerTest;

cli_err_t show_size(cli_shell_t *shell, uint32_t, char **) noexcept {
    uint16_t cols = 0;
    uint16_t rows = 0;
    cli_shell_term_size_get(shell, &cols, &rows);
    cli_print(shell, "size %ux%u\n", unsigned{cols}, unsigned{rows});
    return 0;
}
const cli_cmd_entry_t show_size_cmd = {show_size, "size", "Terminal size\n"};

using Clock = std::chrono::steady_clock;

TEST_F(SshServerTest, ShellSessionFromBannerToLogout) {
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(login(c));
    ASSERT_TRUE(c.open_shell());
    ASSERT_TRUE(c.until("Valdrex>"));
    EXPECT_EQ(c.take(), "hi\r\nValdrex>");
    c.write("enable\r");
    ASSERT_TRUE(c.until("Valdrex#"));
    EXPECT_EQ(c.take(), "enable\r\nValdrex#");
    c.write("con\t");
    ASSERT_TRUE(c.until("#config "));
    EXPECT_EQ(c.take(), "con\r\nValdrex#config ");
    c.write("\rlogout\r");
    ASSERT_TRUE(c.until_end());
    EXPECT_EQ(c.take(), "\r\nValdrex(config)#logout\r\n");
    EXPECT_EQ(c.exit_status(), 0);
    EXPECT_TRUE(logged_containing("account valdrex logged in (password, privilege 4)"));
}

// A client that sends its lines and then EOF (a script piped into ssh -T):
// the session runs them all and ends with the input.
TEST_F(SshServerTest, ChannelEofEndsTheSessionAfterItsLines) {
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(login(c));
    ASSERT_TRUE(c.open_shell(0)); // no terminal
    ASSERT_TRUE(c.write("enable\nconfig\n"));
    ASSERT_EQ(ssh_channel_send_eof(c.channel()), SSH_OK);
    ASSERT_TRUE(c.until_end());
    EXPECT_EQ(c.out(), "hi\r\nValdrex>enable\r\nValdrex#config\r\nValdrex(config)#");
    EXPECT_EQ(c.exit_status(), 0);
}

TEST_F(SshServerTest, ExecRunsTheLinesAndSendsTheirStatus) {
    ASSERT_TRUE(start()) << last_error;
    SshClient ok;
    ASSERT_TRUE(login(ok));
    ASSERT_TRUE(ok.open_exec("enable\nconfig"));
    ASSERT_TRUE(ok.until_end());
    EXPECT_EQ(ok.out(), "Valdrex>enable\r\nValdrex#config\r\nValdrex(config)#\r\n");
    EXPECT_EQ(ok.err(), "");
    EXPECT_EQ(ok.exit_status(), 0);

    SshClient bad;
    ASSERT_TRUE(login(bad));
    ASSERT_TRUE(bad.open_exec("enable\nbogus\nlist"));
    ASSERT_TRUE(bad.until_end());
    EXPECT_EQ(bad.err(), "exec line 2: bogus: Command not found (code 5)\n");
    EXPECT_NE(bad.out().find("Valdrex#list\r\n"), std::string::npos) << bad.out();
    EXPECT_EQ(bad.exit_status(), 1);

    // An account of privilege 1 does not see the commands of 4.
    SshClient normal;
    ASSERT_TRUE(login(normal, "op", "pw-op"));
    ASSERT_TRUE(normal.open_exec("enable\nconfig\nuser del valdrex"));
    ASSERT_TRUE(normal.until_end());
    EXPECT_EQ(normal.exit_status(), 1);
    EXPECT_EQ(cli_user_exist("valdrex"), 1u);
}

TEST_F(SshServerTest, KeyboardInteractiveLogin) {
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(c.connect(port(), "op"));
    EXPECT_EQ(c.login_kbdint("pw-op"), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(c.open_exec("enable"));
    ASSERT_TRUE(c.until_end());
    EXPECT_EQ(c.exit_status(), 0);
    EXPECT_TRUE(logged_containing("account op logged in (keyboard-interactive, privilege 1)"));
}

// Three wrong passwords: each answered after the delay, then the
// connection is closed.  Neither the passwords nor a name that is not an
// account reach the log.
TEST_F(SshServerTest, FailedLoginsAreDelayedCountedAndEndTheConnection) {
    settings.auth_delay_ms = 400;
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(c.connect(port(), "valdrex"));
    for (const char *pw : {"wrong-1", "wrong-2"}) {
        auto t0 = Clock::now();
        EXPECT_EQ(c.login_password(pw), SSH_AUTH_DENIED);
        EXPECT_GE(Clock::now() - t0, 380ms);
    }
    EXPECT_EQ(c.login_kbdint("wrong-3"), SSH_AUTH_DENIED);
    EXPECT_EQ(c.login_password("s3cret"), SSH_AUTH_ERROR); // closed
    EXPECT_TRUE(logged_containing("3 failed logins, connection closed"));

    SshClient unknown;
    ASSERT_TRUE(unknown.connect(port(), "hunter2"));
    auto t0 = Clock::now();
    EXPECT_EQ(unknown.login_password("s3cret"), SSH_AUTH_DENIED);
    EXPECT_GE(Clock::now() - t0, 380ms);
    EXPECT_TRUE(logged_containing("password login for an unknown account failed"));
    for (const std::string &n : notices()) {
        EXPECT_EQ(n.find("wrong-"), std::string::npos) << n;
        EXPECT_EQ(n.find("hunter2"), std::string::npos) << n;
        EXPECT_EQ(n.find("s3cret"), std::string::npos) << n;
    }
}

class LockedAccountTest : public SshServerTest {
  protected:
    void SetUp() override {
        configure_password = false; // the built-in account is locked
        SshServerTest::SetUp();
    }
};

TEST_F(LockedAccountTest, LockedBuiltInAccountCannotLogInByPassword) {
    settings.auth_delay_ms = 10;
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(c.connect(port(), "valdrex"));
    EXPECT_EQ(c.login_password(""), SSH_AUTH_DENIED);
    EXPECT_EQ(c.login_kbdint("valdrex"), SSH_AUTH_DENIED);
    // Its key, once listed, still logs it in.
    ssh_key key = vx_test::new_key();
    ASSERT_TRUE(dir.write("keys/valdrex", vx_test::public_line(key) + "\n"));
    ::chmod(dir.file("keys/valdrex").c_str(), 0600);
    EXPECT_EQ(c.login_key(key), SSH_AUTH_SUCCESS);
    ssh_key_free(key);
}

TEST_F(SshServerTest, PublicKeyLogins) {
    settings.auth_delay_ms = 10;
    ASSERT_TRUE(start()) << last_error;
    ssh_key listed = vx_test::new_key();
    ssh_key other = vx_test::new_key();
    // A line with options is not applied, so its key does not log in.
    ASSERT_TRUE(dir.write("keys/op", "# the operator\n\nssh-ed25519 AAAAnot-a-key x\n" +
                                         ("command=\"list\" " + vx_test::public_line(other)) +
                                         "\n" + vx_test::public_line(listed) + "\n"));
    ::chmod(dir.file("keys/op").c_str(), 0600);

    SshClient c;
    ASSERT_TRUE(c.connect(port(), "op"));
    // Offers of keys that are not listed cost no attempt: a client offers
    // its keys in turn.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(c.offer_key(other), SSH_AUTH_DENIED);
    EXPECT_EQ(c.offer_key(listed), SSH_AUTH_SUCCESS);
    EXPECT_EQ(c.login_key(other), SSH_AUTH_DENIED); // signed, but not listed
    EXPECT_TRUE(logged_containing("/keys/op line 4: options or an unknown key type"));
    EXPECT_EQ(c.login_key(listed), SSH_AUTH_SUCCESS);
    ASSERT_TRUE(c.open_exec("enable"));
    ASSERT_TRUE(c.until_end());
    EXPECT_EQ(c.exit_status(), 0);
    EXPECT_TRUE(logged_containing("account op logged in (publickey, privilege 1)"));

    // Another account's file does not let its key in.
    SshClient as_valdrex;
    ASSERT_TRUE(as_valdrex.connect(port(), "valdrex"));
    EXPECT_EQ(as_valdrex.login_key(listed), SSH_AUTH_DENIED);
    ssh_key_free(listed);
    ssh_key_free(other);
}

// Offers used to be unlimited (15,206 a second on one connection, each
// telling whether the account takes the key), and with an options line in
// the file every offer logged that line again.
TEST_F(SshServerTest, KeyOffersAreCountedAndAFilesNoticesGoOutOncePerVersion) {
    settings.auth_delay_ms = 10;
    ASSERT_TRUE(start()) << last_error;
    ssh_key listed = vx_test::new_key();
    ssh_key other = vx_test::new_key();
    const std::string file = dir.file("keys/op");
    ASSERT_TRUE(dir.write("keys/op", "command=\"list\" " + vx_test::public_line(other) + "\n" +
                                         vx_test::public_line(listed) + "\n"));
    ::chmod(file.c_str(), 0600);
    auto options_notices = [&] {
        std::size_t n = 0;
        for (const std::string &line : notices())
            n += line.find("/keys/op line 1: options") != std::string::npos ? 1 : 0;
        return n;
    };

    SshClient c;
    ASSERT_TRUE(c.connect(port(), "op"));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(c.offer_key(i % 2 == 0 ? other : listed),
                  i % 2 == 0 ? SSH_AUTH_DENIED : SSH_AUTH_SUCCESS);
    }
    EXPECT_EQ(options_notices(), 1u);
    // The eleventh offer ends the connection.
    EXPECT_EQ(c.offer_key(listed), SSH_AUTH_ERROR);
    EXPECT_TRUE(logged_containing("more than 10 public key offers, connection closed"));

    // A new connection: the file has not changed, no notice again.
    SshClient again;
    ASSERT_TRUE(again.connect(port(), "op"));
    EXPECT_EQ(again.offer_key(other), SSH_AUTH_DENIED);
    EXPECT_EQ(options_notices(), 1u);
    // Changed, it is told again, once.
    ASSERT_TRUE(dir.write("keys/op", "# changed\ncommand=\"list\" " + vx_test::public_line(other) +
                                         "\n"));
    ::chmod(file.c_str(), 0600);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(again.offer_key(other), SSH_AUTH_DENIED);
    std::size_t changed = 0;
    for (const std::string &line : notices())
        changed += line.find("/keys/op line 2: options") != std::string::npos ? 1 : 0;
    EXPECT_EQ(changed, 1u);
    ssh_key_free(listed);
    ssh_key_free(other);
}

// A file over 256 KB used to be refused without a word.
TEST_F(SshServerTest, KeyFileOverTheBoundIsRefusedWithANotice) {
    settings.auth_delay_ms = 10;
    ASSERT_TRUE(start()) << last_error;
    ssh_key key = vx_test::new_key();
    ASSERT_TRUE(dir.write("keys/op", std::string(256 * 1024, '#') + "\n" +
                                         vx_test::public_line(key) + "\n"));
    ::chmod(dir.file("keys/op").c_str(), 0600);
    SshClient c;
    ASSERT_TRUE(c.connect(port(), "op"));
    EXPECT_EQ(c.login_key(key), SSH_AUTH_DENIED);
    EXPECT_TRUE(logged_containing("/keys/op is larger than 256 KB: public key logins refused"));
    ssh_key_free(key);
}

TEST_F(SshServerTest, KeyFilesOthersMayChangeAreRefused) {
    settings.auth_delay_ms = 10;
    ASSERT_TRUE(start()) << last_error;
    ssh_key key = vx_test::new_key();
    ASSERT_TRUE(dir.write("keys/op", vx_test::public_line(key) + "\n"));
    struct Case {
        const char *name;
        mode_t file_mode;
        mode_t dir_mode;
        int want;
        const char *notice;
    };
    const Case cases[] = {
        {"world-writable file", 0666, 0700, SSH_AUTH_DENIED, "may write " },
        {"group-writable file", 0620, 0700, SSH_AUTH_DENIED, "may write "},
        {"world-writable folder", 0600, 0777, SSH_AUTH_DENIED, "may write the folder"},
        {"readable by all is fine", 0644, 0755, SSH_AUTH_SUCCESS, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ::chmod(dir.file("keys/op").c_str(), k.file_mode);
        ::chmod(keys_dir.c_str(), k.dir_mode);
        SshClient c;
        ASSERT_TRUE(c.connect(port(), "op"));
        EXPECT_EQ(c.login_key(key), k.want);
        if (k.notice != nullptr) {
            EXPECT_TRUE(logged_containing(k.notice));
        }
    }
    ssh_key_free(key);
}

TEST_F(SshServerTest, ForwardingSubsystemsAndMoreChannelsAreRefused) {
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(login(c));
    ssh_channel forward = ssh_channel_new(c.session());
    EXPECT_NE(ssh_channel_open_forward(forward, "127.0.0.1", 22, "127.0.0.1", 5555), SSH_OK);
    ssh_channel_free(forward);
    int bound = 0;
    EXPECT_NE(ssh_channel_listen_forward(c.session(), "127.0.0.1", 0, &bound), SSH_OK);

    ASSERT_TRUE(c.open_channel());
    EXPECT_NE(ssh_channel_request_subsystem(c.channel(), "sftp"), SSH_OK);
    EXPECT_NE(ssh_channel_request_x11(c.channel(), 0, nullptr, nullptr, 0), SSH_OK);
    // (An agent request asks for no answer; it is refused all the same.)
    ssh_channel_request_auth_agent(c.channel());
    EXPECT_EQ(ssh_channel_request_env(c.channel(), "LANG", "C"), SSH_OK); // accepted

    // The channel still serves its session; while it runs, no other
    // channel opens.
    ASSERT_EQ(ssh_channel_request_shell(c.channel()), SSH_OK);
    ASSERT_TRUE(c.until("Valdrex>"));
    ssh_channel second = ssh_channel_new(c.session());
    EXPECT_NE(ssh_channel_open_session(second), SSH_OK);
    ssh_channel_free(second);
    c.write("logout\r");
    ASSERT_TRUE(c.until_end());
    EXPECT_EQ(c.out(), "hi\r\nValdrex>logout\r\n");
    EXPECT_EQ(c.exit_status(), 0);
}

// As paramiko's exec_command does: a new channel for every command on one
// connection, each once the last has ended.  Channels opened while no
// session runs wait for their requests, a few of them at most.
TEST_F(SshServerTest, OneChannelAfterAnotherOnOneConnection) {
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(login(c));
    {
        ssh_channel idle[5];
        for (int i = 0; i < 5; ++i) {
            idle[i] = ssh_channel_new(c.session());
            EXPECT_EQ(ssh_channel_open_session(idle[i]) == SSH_OK, i < 4) << i;
        }
        for (ssh_channel ch : idle) {
            ssh_channel_close(ch);
            ssh_channel_free(ch);
        }
    }
    for (const char *command : {"enable", "bogus", "list"}) {
        SCOPED_TRACE(command);
        ssh_channel ch = ssh_channel_new(c.session());
        ASSERT_EQ(ssh_channel_open_session(ch), SSH_OK);
        ASSERT_EQ(ssh_channel_request_exec(ch, command), SSH_OK);
        char buf[4096];
        while (ssh_channel_read_timeout(ch, buf, sizeof(buf), 0, 10000) > 0) {
        }
        EXPECT_EQ(ssh_channel_get_exit_status(ch), std::string(command) == "bogus" ? 1 : 0);
        ssh_channel_close(ch);
        ssh_channel_free(ch);
    }
}

// A client that respects the window and sends Enter after Enter as fast
// as it may, reading every prompt that comes back.  It used to get a whole
// window more after every read of the session's, whatever the session had
// not read yet: the server held what it had accepted until libssh's buffer
// failed at 256 MB and the next read of the channel crashed.  Now what the
// client has sent beyond what the session has taken stays under two of
// libssh's windows (1.28 MB each).
TEST_F(SshServerTest, FloodingClientIsHeldToWhatTheSessionReads) {
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(login(c));
    ASSERT_TRUE(c.open_shell(80, 24));
    ASSERT_TRUE(c.until("Valdrex>"));
    c.take();
    const std::string enters(32 * 1024, '\r');
    constexpr uint64_t kWriteAtMost = 48u << 20;
    constexpr uint64_t kBacklogMax = 4u << 20;
    uint64_t written = 0;
    uint64_t prompts = 0; // each Enter: "\r\nValdrex>"
    uint64_t backlog_peak = 0;
    const auto deadline = Clock::now() + 4s;
    char buf[65536];
    while (Clock::now() < deadline && written < kWriteAtMost) {
        uint32_t window = ssh_channel_window_size(c.channel());
        if (window > 0) {
            int n = ssh_channel_write(c.channel(), enters.data(),
                                      std::min<uint32_t>(window, enters.size()));
            ASSERT_GT(n, 0) << "the connection failed after " << written << " bytes";
            written += static_cast<uint64_t>(n);
        }
        int got = window > 0 ? ssh_channel_read_nonblocking(c.channel(), buf, sizeof(buf), 0)
                             : ssh_channel_read_timeout(c.channel(), buf, sizeof(buf), 0, 20);
        ASSERT_GE(got, 0) << "the connection failed after " << written << " bytes";
        prompts += static_cast<uint64_t>(std::count(buf, buf + got, '>'));
        backlog_peak = std::max(backlog_peak, written - std::min(written, prompts));
    }
    EXPECT_LT(backlog_peak, kBacklogMax)
        << written << " bytes accepted, " << prompts << " of them taken by the session";
    EXPECT_GT(prompts, 0u);
}

// The name-lists of the server's KEXINIT, read off the wire: key
// exchanges, host keys, ciphers both ways, MACs both ways.
std::vector<std::string> server_kexinit(uint16_t port, std::string &banner) {
    std::vector<std::string> lists;
    int fd = vx_test::loopback_connect(port);
    if (fd < 0)
        return lists;
    vx_test::write_all(fd, "SSH-2.0-probe\r\n");
    vx_test::Reader r(fd);
    if (r.until("\r\n")) {
        banner = r.take(r.got().find("\r\n") + 2);
        if (r.at_least(5)) {
            const auto *b = reinterpret_cast<const unsigned char *>(r.got().data());
            std::size_t len = (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            if (len < 100000 && r.at_least(4 + len)) {
                std::string packet = r.got().substr(4, len);
                // padding length, type 20, 16 bytes of cookie
                std::size_t at = 1 + 1 + 16;
                for (int i = 0; i < 6 && at + 4 <= packet.size(); ++i) {
                    const auto *p = reinterpret_cast<const unsigned char *>(packet.data() + at);
                    std::size_t n = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
                    lists.push_back(packet.substr(at + 4, n));
                    at += 4 + n;
                }
            }
        }
    }
    ::close(fd);
    return lists;
}

// The banner used to name libssh and its version; the NIST-curve key
// exchanges and the encrypt-and-MAC MACs were offered.
TEST_F(SshServerTest, OffersNoVersionNoNistCurvesAndOnlyEncryptThenMacMacs) {
    ASSERT_TRUE(start()) << last_error;
    std::string banner;
    std::vector<std::string> lists = server_kexinit(port(), banner);
    EXPECT_EQ(banner, "SSH-2.0-vx-cli\r\n");
    ASSERT_EQ(lists.size(), 6u);
    EXPECT_EQ(lists[0].find("nistp"), std::string::npos) << lists[0];
    EXPECT_NE(lists[0].find("curve25519-sha256"), std::string::npos) << lists[0];
    EXPECT_EQ(lists[1], "ssh-ed25519");
    for (int i : {2, 3})
        EXPECT_NE(lists[i].find("chacha20-poly1305@openssh.com"), std::string::npos) << lists[i];
    for (int i : {4, 5})
        EXPECT_EQ(lists[i], "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com");
}

// A client that runs a command on a channel and never closes it, then
// opens the next: each one used to be confirmed (300 of 300), as a channel
// stopped counting once its session had ended, while libssh kept it until
// the client's close.
TEST_F(SshServerTest, ChannelsTheClientLeavesOpenCountTowardTheBound) {
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(login(c));
    std::vector<ssh_channel> left;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ssh_channel ch = ssh_channel_new(c.session());
        ASSERT_NE(ch, nullptr);
        left.push_back(ch);
        if (i == 4) {
            EXPECT_NE(ssh_channel_open_session(ch), SSH_OK);
            break;
        }
        ASSERT_EQ(ssh_channel_open_session(ch), SSH_OK);
        ASSERT_EQ(ssh_channel_request_exec(ch, "enable"), SSH_OK);
        char buf[256];
        while (ssh_channel_read_timeout(ch, buf, sizeof(buf), 0, 10000) > 0) {
        }
        EXPECT_EQ(ssh_channel_get_exit_status(ch), 0);
    }
    // Closed, they make room again.
    for (ssh_channel ch : left) {
        ssh_channel_close(ch);
        ssh_channel_free(ch);
    }
    bool opened = false;
    for (int i = 0; i < 100 && !opened; ++i) {
        ssh_channel ch = ssh_channel_new(c.session());
        opened = ssh_channel_open_session(ch) == SSH_OK;
        ssh_channel_free(ch);
        if (!opened)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(opened);
}

// The bytes of heap in use in this process (the server's and the
// client's), as the allocator counts them: without what a sanitizer holds
// back after a free.
long long heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 m = ::mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
#endif
}

// Data a client sends as its standard error used to stay in libssh,
// never read, while the window reopened at every read of the client's
// ordinary data: the server kept all of it.
TEST_F(SshServerTest, ClientStandardErrorDataIsDropped) {
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(login(c));
    ASSERT_TRUE(c.open_shell(80, 24));
    ASSERT_TRUE(c.until("Valdrex>"));
    const long long before = heap_in_use();
    ASSERT_GT(before, 0);
    const std::string junk(32 * 1024, 'e');
    constexpr uint64_t kSend = 64u << 20;
    uint64_t sent = 0;
    char buf[4096];
    const auto deadline = Clock::now() + 20s;
    while (sent < kSend && Clock::now() < deadline) {
        uint32_t window = ssh_channel_window_size(c.channel());
        if (window > 1) {
            int n = ssh_channel_write_stderr(c.channel(), junk.data(),
                                             std::min<uint32_t>(window - 1, junk.size()));
            ASSERT_GT(n, 0);
            sent += static_cast<uint64_t>(n);
            ASSERT_EQ(ssh_channel_write(c.channel(), "\a", 1), 1); // a read of the session's
        }
        ASSERT_GE(ssh_channel_read_timeout(c.channel(), buf, sizeof(buf), 0, window > 1 ? 0 : 20),
                  0);
    }
    const long long after = heap_in_use();
    EXPECT_LT(after - before, 16ll << 20) << sent << " bytes sent as standard error";
    // The session still answers.
    c.take();
    ASSERT_TRUE(c.write("\x03" "enable\r"));
    EXPECT_TRUE(c.until("Valdrex#"));
}

TEST_F(SshServerTest, TerminalSizeFollowsThePtyAndItsChanges) {
    cli_install_cmd(0, &show_size_cmd);
    ASSERT_TRUE(start()) << last_error;
    SshClient c;
    ASSERT_TRUE(login(c));
    ASSERT_TRUE(c.open_shell(100, 30));
    ASSERT_TRUE(c.until("Valdrex>"));
    c.write("size\r");
    ASSERT_TRUE(c.until("size 100x30\r\n"));
    ASSERT_EQ(ssh_channel_change_pty_size(c.channel(), 132, 43), SSH_OK);
    c.write("size\r");
    ASSERT_TRUE(c.until("size 132x43\r\n")) << c.out();
}

TEST_F(SshServerTest, ConnectionsBeyondTheBoundAreToldAndClosed) {
    settings.max_sessions = 2;
    ASSERT_TRUE(start()) << last_error;
    SshClient a;
    SshClient b;
    ASSERT_TRUE(login(a));
    ASSERT_TRUE(login(b));
    int fd = vx_test::loopback_connect(port());
    ASSERT_GE(fd, 0);
    vx_test::Reader r(fd);
    EXPECT_TRUE(r.until_end());
    EXPECT_EQ(r.got(), "Too many sessions, try again later\r\n");
    ::close(fd);
    EXPECT_TRUE(logged_containing("2 sessions running, connection from 127.0.0.1"));
    // A place that frees is taken again.
    a.close();
    bool admitted = false;
    for (int i = 0; i < 100 && !admitted; ++i) {
        SshClient again;
        admitted = login(again);
        if (!admitted)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(admitted);
}

// A client that leaves frees its place as it goes: the next one, a moment
// later, is not told that the sessions are all taken (a connection used to
// stay counted until its next quarter-second poll).
TEST_F(SshServerTest, PlaceOfAClientThatHasLeftIsFreeForTheNext) {
    settings.max_sessions = 1;
    ASSERT_TRUE(start()) << last_error;
    for (int round = 0; round < 3; ++round) {
        SshClient c;
        bool admitted = false;
        // A few tries 10 ms apart: the server sees the last client go a
        // little after it has gone.
        for (int i = 0; i < 10 && !admitted; ++i) {
            admitted = login(c) && c.open_shell() && c.until("Valdrex>", 2000ms);
            if (!admitted) {
                c.close();
                std::this_thread::sleep_for(10ms);
            }
        }
        ASSERT_TRUE(admitted) << "round " << round;
    }
}

TEST_F(SshServerTest, ConnectionWithoutASessionWithinTheGraceTimeIsClosed) {
    settings.login_grace_ms = 300;
    ASSERT_TRUE(start()) << last_error;
    int fd = vx_test::loopback_connect(port());
    ASSERT_GE(fd, 0);
    vx_test::Reader r(fd);
    auto t0 = Clock::now();
    EXPECT_TRUE(r.until_end(10000ms));
    EXPECT_GE(Clock::now() - t0, 250ms);
    EXPECT_EQ(r.got().rfind("SSH-2.0-", 0), 0u); // only the server's greeting came
    ::close(fd);
    // Logged in, but never asking for a session, is cut too.
    SshClient idle;
    ASSERT_TRUE(login(idle));
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(idle.open_exec("enable"));
    EXPECT_TRUE(logged_containing("no session within the login grace time"));
}

TEST_F(SshServerTest, StopEndsEverySessionAndLeavesNoDescriptor) {
    // A first server for libssh's own one-time set-up.
    ASSERT_TRUE(start()) << last_error;
    {
        SshClient warm;
        ASSERT_TRUE(login(warm));
    }
    stop();
    int before = vx_test::open_descriptors();
    ASSERT_TRUE(start()) << last_error;
    SshClient shell;
    SshClient waiting;
    ASSERT_TRUE(login(shell));
    ASSERT_TRUE(shell.open_shell());
    ASSERT_TRUE(shell.until("Valdrex>"));
    ASSERT_TRUE(waiting.connect(port(), "valdrex")); // still to log in
    auto t0 = Clock::now();
    stop();
    EXPECT_LT(Clock::now() - t0, 5s);
    EXPECT_TRUE(shell.until_end());
    shell.close();
    waiting.close();
    EXPECT_EQ(vx_test::open_descriptors(), before);
}

TEST_F(SshServerTest, ListensOnIPv6AndIPv4Together) {
    settings.bind_address = "::";
    ASSERT_TRUE(start()) << last_error;
    SshClient v4;
    ASSERT_TRUE(v4.connect(port(), "valdrex", "127.0.0.1"));
    EXPECT_EQ(v4.login_password("s3cret"), SSH_AUTH_SUCCESS);
    int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0)
        GTEST_SKIP() << "no IPv6 on this machine";
    ::close(probe);
    SshClient v6;
    if (!v6.connect(port(), "valdrex", "::1"))
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    EXPECT_EQ(v6.login_password("s3cret"), SSH_AUTH_SUCCESS);
}

TEST_F(SshServerTest, BadSettingsAreRefused) {
    struct Case {
        const char *name;
        void (*change)(cli_ssh_settings_t &);
        const char *error;
    };
    const Case cases[] = {
        {"no key", [](cli_ssh_settings_t &s) { s.host_key_file = nullptr; }, "no host key file"},
        {"no sessions", [](cli_ssh_settings_t &s) { s.max_sessions = 0; }, "session bound"},
        {"no attempts", [](cli_ssh_settings_t &s) { s.auth_attempts = 0; }, "attempts"},
        {"a name", [](cli_ssh_settings_t &s) { s.bind_address = "localhost"; }, "not a numeric"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cli_ssh_settings_t saved = settings;
        c.change(settings);
        EXPECT_FALSE(start());
        EXPECT_NE(last_error.find(c.error), std::string::npos) << last_error;
        settings = saved;
    }
    EXPECT_EQ(cli_ssh_server_start(nullptr, nullptr, 0), nullptr);
    // The port is taken by a server already.
    ASSERT_TRUE(start()) << last_error;
    cli_ssh_settings_t again = settings;
    again.port = port();
    char error[128];
    EXPECT_EQ(cli_ssh_server_start(&again, error, sizeof(error)), nullptr);
    EXPECT_NE(std::string(error).find("cannot listen on 127.0.0.1:"), std::string::npos) << error;
}

TEST_F(SshServerTest, MakesTheProcessNonDumpableUnlessAsked) {
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    ASSERT_TRUE(start()) << last_error;
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1); // CLI_SSH_KEEP_DUMPABLE
    stop();
    settings.flags = 0;
    ASSERT_TRUE(start()) << last_error;
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

} // namespace
