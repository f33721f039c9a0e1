// End to end with OpenSSH's client (Debian openssh-client, and sshpass for
// the password): ssh on a pseudo-terminal of its own logs in to
// vx-cli-host over loopback by key or password, checks the host key
// strictly, and runs an interactive session or an exec script.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host_process.hpp"
#include "host/temp_dir.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using vx_test::Host;
using vx_test::Reader;
using vx_test::write_all;

// Asks the shell itself: "command -v" exits with 0 when it finds the name, and std::system returns
// 0 for that exit. The name goes into the line unquoted, so it must be a plain word.
bool on_path(const std::string &program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The port in "vx-cli-host: ssh on port N", 0 when it does not come.
uint16_t ssh_port(Host &host) {
    const std::string head = "vx-cli-host: ssh on port ";
    // The newline is awaited as well so that the number is not parsed half arrived: "4" and "0123"
    // may come in separate reads.
    if (!host.out().until(head) || !host.out().until("\n"))
        return 0;
    // The offset just past the head, where the digits begin. atoi stops at the first character
    // that is no digit, so "port 40123\n" gives 40123.
    std::size_t at = host.out().got().find(head) + head.size();
    return static_cast<uint16_t>(std::atoi(host.out().got().c_str() + at));
}

// Runs a command line through the shell: its exit status, and its output
// and errors together.
struct Ran {
    // The exit status, or -1 when popen fails or the shell is ended by a signal.
    int status;
    std::string out;
};
Ran run(const std::string &command) {
    std::string out;
    // The redirection added here binds to the last command of the line. A caller that wants errors
    // dropped must wrap its command in braces, as in "{ cmd 2>/dev/null; }"; without them this
    // later 2>&1 would win and bring the errors back.
    FILE *p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return {-1, ""};
    char buf[4096];
    std::size_t n;
    // Read to the end before pclose, which closes the pipe: a command still writing then would get
    // SIGPIPE and report a wrong status.
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Holds one test's keys, host and client. SetUp prepares the files but starts nothing; a test
// starts the host, then builds its client's arguments with ssh_args, since these need the port and
// known_hosts that a started host gives.
class OpenSsh : public testing::Test {
  protected:
    void SetUp() override {
#ifndef VX_HOST_HAS_SSH
        GTEST_SKIP() << "vx-cli-host was built without SSH (libssh-dev for the target)";
#endif
        // A skip in SetUp keeps the test body from running, so a machine without these programs
        // reports a skip and not a failure.
        if (!on_path("ssh") || !on_path("ssh-keygen") || !on_path("sshpass"))
            GTEST_SKIP() << "needs openssh-client and sshpass (tools/install-deps.sh test)";
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(::mkdir(dir.file("keys").c_str(), 0700), 0);
        // Two key pairs without a passphrase, so that ssh can use them with no one to ask. The
        // public half of "id" goes to the host below; that of "other" does not, which makes it the
        // key to be refused.
        ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N '' -C test -f '" + dir.file("id") + "'").status, 0);
        ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N '' -C other -f '" + dir.file("other") + "'").status, 0);
        // The file's name is the account's: keys/valdrex holds the key that may log in as valdrex.
        ASSERT_EQ(run("cp '" + dir.file("id.pub") + "' '" + dir.file("keys/valdrex") + "'").status, 0);
        // The newline ends the line in the file and is no part of the password; the tests send
        // "s3cret-pw" without it.
        ASSERT_TRUE(dir.write("pw", "s3cret-pw\n"));
        ::chmod(dir.file("pw").c_str(), 0600); // the host reads only a private file
    }

    // The host with SSH on a free port and the simulator; its host key is
    // made at start, and the client is told it (strict checking).
    void start_host(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--no-console", "--ssh", "0", "--host-key",
                                      dir.file("host_key"), "--authorized-keys",
                                      dir.file("keys"), "--password-file", dir.file("pw"),
                                      "--simulator"};
        // Further options go after the fixed ones, for example {"--idle-time", "800"}.
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(host.start(args));
        // Port 0 lets the host choose, so the real port is known once the host has printed it.
        // ssh_args and known_hosts both depend on it.
        port = ssh_port(host);
        ASSERT_NE(port, 0) << host.out().got() << host.err().got();
        // Derives the public key from the private file the host made, so it must run after the
        // host has started.
        Ran pub = run("ssh-keygen -y -f '" + dir.file("host_key") + "'");
        ASSERT_EQ(pub.status, 0) << pub.out;
        // OpenSSH looks up a host on a port other than 22 as "[address]:port"; with the bare
        // address strict checking would not find the key. The public key's output brings the
        // line's newline along.
        ASSERT_TRUE(dir.write("known_hosts", "[127.0.0.1]:" + std::to_string(port) + " " + pub.out));
    }

    std::vector<std::string> ssh_args(bool by_key) {
        // An empty configuration with -F keeps the settings of the user and the machine from
        // changing what is tested.
        std::vector<std::string> a{"ssh", "-F", "/dev/null", "-p", std::to_string(port),
                                   "-o", "StrictHostKeyChecking=yes",
                                   "-o", "UserKnownHostsFile=" + dir.file("known_hosts"),
                                   "-o", "ConnectTimeout=10", "-o", "ServerAliveInterval=5"};
        if (by_key) {
            // BatchMode makes ssh fail where it would otherwise wait at a prompt, and
            // IdentitiesOnly keeps keys from an agent out. The key's path must stay the last
            // element: RefusedLogins replaces it through back().
            a.insert(a.end(), {"-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-i", dir.file("id")});
        } else {
            // Keys are off so that the login has to use a password. The three prompts let one
            // connection reach the host's notice of 3 failed logins.
            a.insert(a.end(), {"-o", "PubkeyAuthentication=no", "-o", "NumberOfPasswordPrompts=3"});
        }
        return a;
    }
    // Puts single quotes around each argument and a space after it: {"ssh", "-p"} becomes "'ssh'
    // '-p' ". The last space lets a caller append the destination directly. An argument must not
    // contain a single quote itself.
    std::string command_line(const std::vector<std::string> &args) {
        std::string line;
        for (const std::string &a : args)
            line += "'" + a + "' ";
        return line;
    }

    // ssh on a pseudo-terminal, as a person starts it.
    void start_interactive(std::vector<std::string> args) {
        ASSERT_TRUE(client.start(std::move(args)));
        // EXPECT_REPLY and the Readers use this descriptor, so they work only after this call.
        master = client.master();
    }
    int client_status() { return client.status(); }

    // Declared first, so destroyed last: the client and the host are gone before the folder with
    // their files is.
    vx_test::TempDir dir;
    Host host;
    uint16_t port = 0;
    vx_test::TerminalProgram client;
    int master = -1;
};

// Types a text, reads up to the prompt and compares everything received since the last take(),
// echo included, so stray output fails the test too. It is a macro so that a failed ASSERT ends
// the test itself and is reported at the calling line. It writes to the fixture's master.
#define EXPECT_REPLY(reader, typed, reply, prompt)                                                 \
    do {                                                                                           \
        ASSERT_TRUE(write_all(master, typed));                                                     \
        ASSERT_TRUE((reader).until(prompt)) << (reader).got();                                     \
        EXPECT_EQ((reader).take(), std::string(reply) + (prompt));                                 \
    } while (0)

TEST_F(OpenSsh, InteractiveSessionByKeyWithHelpCompletionAndTheSimulator) {
    start_host();
    std::vector<std::string> args = ssh_args(true);
    // Given twice, -t asks for a remote terminal even where ssh would decide against one.
    args.insert(args.end(), {"-tt", "valdrex@127.0.0.1"});
    start_interactive(args);
    Reader r(master);
    ASSERT_TRUE(r.until("Valdrex>", 20000ms)) << r.got();
    // The banner, then the prompt; no login dialogue.
    EXPECT_NE(r.got().find("\\_/ \\__,_|_|\\__,_|_|  \\___/_/\\_\\"), std::string::npos) << r.got();
    EXPECT_EQ(r.got().find("User:"), std::string::npos);
    // Drops the banner and the first prompt, which would otherwise count as part of the next
    // reply.
    r.take();
    // The question mark works without a return and is not echoed: the reply starts with the line
    // break.
    EXPECT_REPLY(r, "?",
                 "\r\n"
                 "  enable                      \t- Enable the config mode\r\n"
                 "  terminal                    \t- Set the terminal's parameters\r\n"
                 "\r\n"
                 "  history                     \t- Show command history\r\n"
                 "  list                        \t- Show command list\r\n"
                 "  logout                      \t- Exit this CLI session\r\n"
                 "\r\n",
                 "Valdrex>");
    // Tab completes the word on a new line and leaves it there for editing, so the next step types
    // just a return to run "enable".
    EXPECT_REPLY(r, "ena\t", "ena\r\n", "Valdrex>enable ");
    EXPECT_REPLY(r, "\r", "\r\n", "Valdrex#");
    EXPECT_REPLY(r, "config\r", "config\r\n", "Valdrex(config)#");
    EXPECT_REPLY(r, "aal\r", "aal\r\n", "Valdrex(config-aal)#");
    EXPECT_REPLY(r, "l3_tm\r", "l3_tm\r\n", "Valdrex(config-aal-l3_tm)#");
    // Sets the value 7 for device 0, port 1 and queue 2; the show command that follows names the
    // same three indexes and must read back 0x00000007.
    EXPECT_REPLY(r, "voq_drop_ena 0 1 2 7\r", "voq_drop_ena 0 1 2 7\r\n",
                 "Valdrex(config-aal-l3_tm)#");
    EXPECT_REPLY(r, "show voq_drop_ena 0 1 2\r",
                 "show voq_drop_ena 0 1 2\r\n"
                 "l3_tm_voq_drop_ena: device 0, port_id 1, voq_id 2\r\n"
                 "  ena = 0x00000007 (7)\r\n",
                 "Valdrex(config-aal-l3_tm)#");
    // One "end" leaves the three nested nodes and the enabled mode too: the prompt is "Valdrex>",
    // not "Valdrex#".
    EXPECT_REPLY(r, "end\r", "end\r\n", "Valdrex>");
    ASSERT_TRUE(write_all(master, "logout\r"));
    ASSERT_TRUE(r.until("closed.")) << r.got();
    // The client's own line, once it has given the terminal back.
    EXPECT_EQ(r.take().rfind("logout\r\nConnection to 127.0.0.1 closed.", 0), 0u);
    EXPECT_EQ(client_status(), 0);
    ASSERT_TRUE(host.out().until("account valdrex logged in (publickey, privilege 4)")) << host.out().got();
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}
TEST_F(OpenSsh, ExecByPasswordSendsTheExitStatus) {
    start_host();
    ::setenv("SSHPASS", "s3cret-pw", 1);
    for (const char *method : {"password", "keyboard-interactive"}) {
        SCOPED_TRACE(method);
        std::vector<std::string> args = ssh_args(false);
        // sshpass has to stand before ssh, as it runs the rest of the line; -e makes it take the
        // password from SSHPASS.
        args.insert(args.begin(), {"sshpass", "-e"});
        args.insert(args.end(), {"-o", std::string("PreferredAuthentications=") + method,
                                 "valdrex@127.0.0.1"});
        // The quotes carry the newlines through the shell, so the host gets one exec command of
        // three script lines.
        Ran ok = run(command_line(args) + "'enable\nconfig\nshow error 1'");
        EXPECT_EQ(ok.status, 0) << ok.out;
        // The output reads like a typed session: a prompt before each line, the line itself, its
        // result, and a last prompt where the script ends.
        EXPECT_EQ(ok.out, "Valdrex>enable\r\nValdrex#config\r\nValdrex(config)#show error 1\r\n"
                          "Error Show Set to 1\r\nValdrex(config)#\r\n");
        Ran failed = run(command_line(args) + "'enable\nreg_op read NO_SUCH_REGISTER\nlist'");
        EXPECT_EQ(failed.status, 1) << failed.out;
        EXPECT_NE(failed.out.find("exec line 2: reg_op read NO_SUCH_REGISTER: "), std::string::npos)
            << failed.out;
    }
    ::unsetenv("SSHPASS");
    // The host logged the logins, and no password.
    ASSERT_TRUE(host.out().until("(keyboard-interactive, privilege 4)")) << host.out().got();
    // No further wait is needed: the password logins came first in the loop, so their lines
    // precede the one just awaited.
    EXPECT_NE(host.out().got().find("account valdrex logged in (password, privilege 4)"),
              std::string::npos);
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.out().got().find("s3cret-pw"), std::string::npos);
}

// A password from a helper program that always answers wrongly, asked as
// often as the client asks.
std::string askpass_env(vx_test::TempDir &dir) {
    dir.write("askpass", "#!/bin/sh\necho wrong-pw\n");
    ::chmod(dir.file("askpass").c_str(), 0700);
    // Variable assignments to put in front of a command line, hence the space at the end. With
    // "force" ssh asks the helper even when it has a terminal.
    return "SSH_ASKPASS='" + dir.file("askpass") + "' SSH_ASKPASS_REQUIRE=force DISPLAY=none ";
}

TEST_F(OpenSsh, RefusedLogins) {
    start_host();
    const std::string askpass = askpass_env(dir);
    struct Case {
        const char *name;
        std::string command;
        // The line expected from the host, or null where the test checks the client's side alone.
        const char *notice;
    };
    std::vector<std::string> by_password = ssh_args(false);
    by_password.insert(by_password.end(), {"-o", "PreferredAuthentications=password"});
    std::vector<std::string> by_other_key = ssh_args(true);
    // Replaces the path after -i, the last element of ssh_args(true), by the key the host was not
    // given.
    by_other_key.back() = dir.file("other");
    const Case cases[] = {
        {"three wrong passwords", askpass + command_line(by_password) + "valdrex@127.0.0.1 list",
         "3 failed logins, connection closed"},
        {"unknown account", askpass + command_line(by_password) + "nobody@127.0.0.1 list",
         "password login for an unknown account failed"},
        {"a key not in the file", command_line(by_other_key) + "valdrex@127.0.0.1 list", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ran r = run(c.command);
        // 255 is the status ssh uses for its own errors, so the login failed and this is not the
        // status of "list".
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_NE(r.out.find("Permission denied"), std::string::npos) << r.out;
        if (c.notice != nullptr) {
            EXPECT_TRUE(host.out().until(c.notice)) << host.out().got();
        }
    }
    // Others may change the key file: the right key is refused too.
    ::chmod(dir.file("keys/valdrex").c_str(), 0666);
    std::vector<std::string> by_key = ssh_args(true);
    Ran open_file = run(command_line(by_key) + "valdrex@127.0.0.1 list");
    EXPECT_EQ(open_file.status, 255) << open_file.out;
    EXPECT_TRUE(host.out().until("group or others may write " + dir.file("keys/valdrex")))
        << host.out().got();
    ::chmod(dir.file("keys/valdrex").c_str(), 0600);
    // The same host now accepts the same key with no restart, so the refusal came from the file's
    // mode, which is looked at again at login.
    Ran fixed = run(command_line(by_key) + "valdrex@127.0.0.1 list");
    EXPECT_EQ(fixed.status, 0) << fixed.out;
}

TEST_F(OpenSsh, LockedAccountAndForwardingAreRefused) {
    // No password file: the built-in account is locked.
    std::vector<std::string> args{"--no-console", "--ssh", "0", "--host-key",
                                  dir.file("host_key"), "--authorized-keys", dir.file("keys"),
                                  "--simulator"};
    // Started here and not by start_host, which would pass the password file; the port and
    // known_hosts are therefore set up by hand below.
    ASSERT_TRUE(host.start(args));
    port = ssh_port(host);
    ASSERT_NE(port, 0) << host.out().got();
    Ran pub = run("ssh-keygen -y -f '" + dir.file("host_key") + "'");
    ASSERT_TRUE(dir.write("known_hosts", "[127.0.0.1]:" + std::to_string(port) + " " + pub.out));
    std::vector<std::string> by_password = ssh_args(false);
    ::setenv("SSHPASS", "", 1);
    // An empty password must not open the locked account. The status is just compared with 0,
    // since sshpass may return a code of its own instead of ssh's 255.
    Ran locked = run("sshpass -e " + command_line(by_password) + "valdrex@127.0.0.1 list");
    ::unsetenv("SSHPASS");
    EXPECT_NE(locked.status, 0) << locked.out;
    const std::string askpass = askpass_env(dir);
    locked = run(askpass + command_line(by_password) + "valdrex@127.0.0.1 list");
    EXPECT_EQ(locked.status, 255) << locked.out;

    // Its key still logs it in; a remote port forward is refused.
    std::vector<std::string> by_key = ssh_args(true);
    // By default ssh warns about a refused forward and carries on; ExitOnForwardFailure turns the
    // refusal into status 255. The same login without -R succeeds below, which pins the failure on
    // the forward.
    Ran forward = run(command_line(by_key) +
                      "-o ExitOnForwardFailure=yes -R 0:127.0.0.1:9 valdrex@127.0.0.1 list");
    EXPECT_EQ(forward.status, 255) << forward.out;
    EXPECT_NE(forward.out.find("remote port forwarding failed"), std::string::npos) << forward.out;
    Ran plain = run(command_line(by_key) + "valdrex@127.0.0.1 list");
    EXPECT_EQ(plain.status, 0) << plain.out;
}

TEST_F(OpenSsh, HostIdleTimeEndsTheSession) {
    start_host({"--idle-time", "800"});
    std::vector<std::string> args = ssh_args(true);
    args.insert(args.end(), {"-tt", "valdrex@127.0.0.1"});
    start_interactive(args);
    Reader r(master);
    ASSERT_TRUE(r.until("Valdrex>", 20000ms)) << r.got();
    r.take();
    EXPECT_REPLY(r, "enable\r", "enable\r\n", "Valdrex#");
    // Nothing is typed after "enable", so the host has to end the session by itself within this
    // wait.
    ASSERT_TRUE(r.until("closed.", 10000ms)) << r.got();
    EXPECT_EQ(r.take().rfind("Session timeout, please login again\r\nConnection to 127.0.0.1 closed.", 0), 0u);
    EXPECT_EQ(client_status(), 0);
}

TEST_F(OpenSsh, DefaultHostKeyInTheStateFolder) {
    // No --host-key here: the host has to choose the key's place itself, in the state folder.
    ASSERT_TRUE(host.start({"--no-console", "--ssh", "0", "--state", dir.file("state"),
                            "--password-file", dir.file("pw")}));
    port = ssh_port(host);
    ASSERT_NE(port, 0) << host.out().got() << host.err().got();
    const std::string key = dir.file("state/ssh_host_ed25519_key");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type: 0100600 becomes 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Ran print = run("ssh-keygen -l -E sha256 -f '" + key + "'");
    std::size_t at = print.out.find("SHA256:");
    ASSERT_NE(at, std::string::npos) << print.out;
    // Cuts the fingerprint out of ssh-keygen's line, from "SHA256:" up to the next space, leaving
    // out the key's length before it and the comment and type after it.
    const std::string fingerprint = print.out.substr(at, print.out.find(' ', at) - at);
    EXPECT_TRUE(host.out().until("vx-cli-host: ssh: made the host key " + key +
                                 ", fingerprint ED25519 " + fingerprint + "\n"))
        << host.out().got();

    // Without a state folder: under $XDG_STATE_HOME (by default
    // ~/.local/state), in a folder made for it.
    Host other;
    ASSERT_TRUE(other.start({"--no-console", "--ssh", "0", "--password-file", dir.file("pw")},
                            {"XDG_STATE_HOME=" + dir.file("xdg")}));
    // Waiting for the port also makes sure the host is up before its key file is looked for.
    ASSERT_NE(ssh_port(other), 0) << other.out().got() << other.err().got();
    ASSERT_EQ(::stat(dir.file("xdg/vx-cli/ssh_host_ed25519_key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(dir.file("xdg/vx-cli").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

} // namespace

// One script, by SSH exec and by batch mode: the same output and the same
// status, filters and "terminal length/width" included, and the help of
// the large l3_cls node listing its commands.
TEST_F(OpenSsh, BatchAndExecRunAScriptAlike) {
    start_host();
    struct Script {
        const char *text;
        int status;
    };
    // The first script must succeed and ends in "?" without a newline, which lists the commands of
    // l3_cls. The second has a filter with an unclosed parenthesis and must fail with status 1 in
    // both ways of running it.
    const Script scripts[] = {
        {"enable\nterminal length 0\nterminal width 100\nconfig\nlist | include user\n"
         "do list | count\naal\nl3_cls\nshow if_id_key 0 3 | begin ip_fragment_3 | count\n"
         "?",
         0},
        {"enable\nconfig\nlist | include (\nlist | count\n", 1},
    };
    for (const Script &s : scripts) {
        SCOPED_TRACE(s.text);
        std::vector<std::string> args = ssh_args(true);
        args.push_back("valdrex@127.0.0.1");
        // The reports of a failure go to standard error, worded for each.
        Ran exec = run("{ " + command_line(args) + "'" + s.text + "' 2>/dev/null; }");
        // The same text goes into a file for batch mode, which needs no SSH and runs in a host of
        // its own.
        ASSERT_TRUE(dir.write("script", s.text));
        Host::Result batch = Host::run({"--simulator", "--batch", dir.file("script")});
        EXPECT_EQ(exec.status, s.status) << exec.out;
        EXPECT_EQ(batch.status, s.status) << batch.err;
        EXPECT_EQ(batch.out, exec.out);
        // Two equal outputs could both be wrong, so the good script is also checked for a count, a
        // command from the help and the absence of an unknown command.
        if (s.status == 0) {
            EXPECT_NE(exec.out.find("Count: "), std::string::npos) << exec.out;
            EXPECT_NE(exec.out.find("  full_key "), std::string::npos) << exec.out;
            EXPECT_EQ(exec.out.find("Command not found"), std::string::npos) << exec.out;
        }
    }
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}
