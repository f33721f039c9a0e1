// vx-cli-host as a program: its options, its start-up notices, the idle
// timers of telnet sessions, the session bound, the login time limit, and
// how it ends (signals, the console session) with the terminal restored.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/host_process.hpp"
#include "host/temp_dir.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using vx_test::Host;
using vx_test::Reader;
using vx_test::write_all;

const std::string kNego("\xFF\xFB\x03\xFF\xFB\x01\xFF\xFD\x03\xFF\xFD\x01", 12);
const std::string kTimeout = "Session timeout, please login again\r\n";
const std::string kTooMany = "Too many sessions, try again later\r\n";
// A crypt(3) digest of the password "pw".
const char kDigestOfPw[] =
    "$y$j9T$HjYaiK996IcDoCfr8F5rV0$4QyBDpayCSu4keZ2.xncJRpiXtgnP1YBOPSqvraXyk9";

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// --- Options ---------------------------------------------------------------

struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char *out_has; // "" for nothing to look for
    const char *err_has;
};
void PrintTo(const OptionCase &c, std::ostream *os) {
    *os << c.name;
}

const OptionCase kOptionCases[] = {
    {"help", {"--help"}, {}, 0, "Usage: vx-cli-host [OPTION]...\n", ""},
    {"unknown_option", {"--bogus"}, {}, 2, "", "vx-cli-host: unknown option '--bogus'\n"},
    // There is no way to give a password on the command line, and the value
    // given to the option that does not exist is not echoed.
    {"password_on_the_command_line",
     {"--password=hunter2", "--no-console", "-t", "0"},
     {},
     2,
     "",
     "unknown option '--password'\n"},
    {"port_out_of_range", {"--telnet", "65536"}, {}, 2, "", "invalid telnet port '65536'"},
    {"port_not_a_number", {"--telnet", "23x"}, {}, 2, "", "invalid telnet port '23x'"},
    {"no_sessions", {"--max-sessions", "0"}, {}, 2, "", "invalid session bound '0'"},
    {"idle_not_a_number", {"--idle-time", "-5"}, {}, 2, "", "invalid idle time '-5'"},
    {"nothing_to_serve", {"--no-console"}, {}, 2, "", "nothing to serve"},
    {"two_password_sources",
     {"--password-env", "A", "--password-file", "/dev/null", "-t", "0"},
     {},
     2,
     "",
     "give at most one of"},
    {"digest_not_crypt",
     {"--password-digest", "plain", "--no-console", "-t", "0"},
     {},
     2,
     "",
     "the password digest is not a crypt(3) digest"},
    {"environment_variable_unset",
     {"--password-env", "VX_TEST_NOT_SET", "--no-console", "-t", "0"},
     {},
     2,
     "",
     "the environment variable VX_TEST_NOT_SET is not set"},
    {"empty_password",
     {"--password-env", "VX_TEST_PW", "--no-console", "-t", "0"},
     {"VX_TEST_PW="},
     2,
     "",
     "the password is empty"},
    {"missing_password_file",
     {"--password-file", "/nonexistent/pw", "--no-console", "-t", "0"},
     {},
     2,
     "",
     "cannot read the password file '/nonexistent/pw': No such file or directory"},
    {"long_account_name",
     {"--user", std::string(33, 'u'), "--no-console", "-t", "0"},
     {},
     2,
     "",
     "invalid account name"},
    {"missing_logo",
     {"--logo", "/nonexistent/logo", "--no-console", "-t", "0"},
     {},
     2,
     "",
     "cannot read the logo file '/nonexistent/logo': No such file or directory"},
    {"batch_and_execute",
     {"--batch", "/dev/null", "-e", "enable"},
     {},
     2,
     "",
     "give either --batch or -e"},
    {"batch_with_telnet",
     {"-e", "enable", "--telnet", "0"},
     {},
     2,
     "",
     "batch mode runs no console or telnet session"},
    {"batch_with_console",
     {"--batch", "/dev/null", "--console"},
     {},
     2,
     "",
     "batch mode runs no console or telnet session"},
    {"state_with_device",
     {"--device", "--state", "/nonexistent/state", "-e", "enable"},
     {},
     2,
     "",
     "--state and --window work with the simulator, not with --device"},
    {"window_with_device",
     {"--window", "/nonexistent/window", "--device"},
     {},
     2,
     "",
     "--state and --window work with the simulator, not with --device"},
    {"missing_script",
     {"--batch", "/nonexistent/script"},
     {},
     2,
     "",
     "cannot read the script '/nonexistent/script': No such file or directory"},
    {"script_is_a_folder",
     {"--batch", "/"},
     {},
     2,
     "",
     "cannot read the script '/': Is a directory"},
    {"bind_not_an_address",
     {"--bind", "localhost", "--no-console", "-t", "0"},
     {},
     2,
     "",
     "invalid bind address 'localhost' (an IPv4 or IPv6 address such as 127.0.0.1 or ::1)"},
    {"bind_without_telnet", {"--bind", "127.0.0.1"}, {}, 2, "", "--bind needs --telnet PORT or --ssh PORT"},
    {"window_not_a_file",
     {"--window", "/dev/null", "-e", "enable"},
     {},
     2,
     "",
     "the register window '/dev/null' is not a regular file"},
};

class HostOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(HostOptions, StatusAndMessage) {
    const OptionCase &c = GetParam();
    Host::Result r = Host::run(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (*c.out_has != '\0') {
        EXPECT_TRUE(contains(r.out, c.out_has)) << r.out;
    }
    if (*c.err_has != '\0') {
        EXPECT_TRUE(contains(r.err, c.err_has)) << r.err;
    }
    EXPECT_FALSE(contains(r.out + r.err, "hunter2"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostOptions, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase> &i) { return i.param.name; });

TEST(HostHelp, NamesEveryOption) {
    Host::Result r = Host::run({"--help"});
    for (const char *option : {"--console",       "--no-console",   "--console-repeat",
                               "--telnet",        "--bind",         "--max-sessions",
                               "--hostname",      "--logo",         "--idle-time",
                               "--auth",          "--no-auth",      "--user",
                               "--password-file", "--password-env", "--password-digest",
                               "--simulator",     "--device",       "--state",
                               "--window",        "--reg-names",    "--batch",
                               "--execute",       "--help"})
        EXPECT_TRUE(contains(r.out, option)) << option;
}

// --- The password file -------------------------------------------------------

// The password file must be its owner's alone: one that its group or others
// may read (or change) is refused, naming its mode.
struct PasswordFileCase {
    const char *name;
    mode_t mode;
    int status;
    const char *err_has;
};
void PrintTo(const PasswordFileCase &c, std::ostream *os) {
    *os << c.name;
}

const PasswordFileCase kPasswordFileCases[] = {
    {"owner_only", 0600, 0, ""},
    {"owner_read_only", 0400, 0, ""},
    {"group_readable", 0640, 2,
     "is open to its group or others (mode 0640): make it readable by its owner alone (chmod 600)"},
    {"world_readable", 0644, 2, "(mode 0644)"},
    {"others_read_only", 0604, 2, "(mode 0604)"},
    {"group_writable", 0620, 2, "(mode 0620)"},
};

class HostPasswordFile : public testing::TestWithParam<PasswordFileCase> {};

TEST_P(HostPasswordFile, OnlyTheOwnersIsTaken) {
    const PasswordFileCase &c = GetParam();
    vx_test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    ASSERT_TRUE(tmp.write("pw", "s3cret-pw\n"));
    ASSERT_EQ(::chmod(tmp.file("pw").c_str(), c.mode), 0);
    Host::Result r = Host::run({"--password-file", tmp.file("pw"), "--simulator", "-e", "enable"});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.err_has != '\0') {
        EXPECT_TRUE(contains(r.err, "vx-cli-host: the password file '" + tmp.file("pw") + "' "))
            << r.err;
        EXPECT_TRUE(contains(r.err, c.err_has)) << r.err;
    } else {
        EXPECT_EQ(r.out, "Valdrex>enable\r\nValdrex#\r\n") << r.err;
    }
    EXPECT_FALSE(contains(r.out + r.err, "s3cret-pw"));
}

INSTANTIATE_TEST_SUITE_P(Modes, HostPasswordFile, testing::ValuesIn(kPasswordFileCases),
                         [](const testing::TestParamInfo<PasswordFileCase> &i) {
                             return i.param.name;
                         });

// A folder of the owner's alone passes the mode check; reading it fails,
// and the message says why.
TEST(HostPasswordFile, UnreadableFileGivesTheReason) {
    vx_test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    ASSERT_EQ(::mkdir(tmp.file("pw").c_str(), 0700), 0);
    Host::Result r = Host::run({"--password-file", tmp.file("pw"), "--simulator", "-e", "enable"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(
        contains(r.err, "cannot read the password file '" + tmp.file("pw") + "': Is a directory"))
        << r.err;
}

// --- Start-up notices --------------------------------------------------------

struct NoticeCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool locked;
};
void PrintTo(const NoticeCase &c, std::ostream *os) {
    *os << c.name;
}

const char kLocked[] = "vx-cli-host: no password configured: the built-in account \"%s\" is "
                       "locked (see --password-file, --password-env, --password-digest)\n";

const NoticeCase kNoticeCases[] = {
    {"no_password", {}, {}, true},
    {"no_password_other_name", {"--user", "admin"}, {}, true},
    {"password_from_environment", {"--password-env", "VX_TEST_PW"}, {"VX_TEST_PW=pw"}, false},
    {"digest", {"--password-digest", kDigestOfPw}, {}, false},
    {"no_login", {"--no-auth"}, {}, false},
};

class HostNotice : public testing::TestWithParam<NoticeCase> {};

TEST_P(HostNotice, LockedAccountIsSaidInOneLine) {
    const NoticeCase &c = GetParam();
    std::vector<std::string> args{"--no-console", "--telnet", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Host host;
    ASSERT_TRUE(host.start(args, c.env));
    ASSERT_NE(host.telnet_port(), 0) << host.err().got();
    char line[256];
    std::snprintf(line, sizeof(line), kLocked,
                  c.args.size() == 2 && c.args[0] == "--user" ? c.args[1].c_str() : "valdrex");
    EXPECT_EQ(contains(host.out().got(), line), c.locked) << host.out().got();
    EXPECT_EQ(contains(host.out().got(), "locked"), c.locked);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostNotice, testing::ValuesIn(kNoticeCases),
                         [](const testing::TestParamInfo<NoticeCase> &i) { return i.param.name; });

// unsetenv() used to be all: the value of --password-env stayed in the
// host's first environment block, which /proc/PID/environ shows to the
// same user and to root for the host's whole life.
TEST(HostPassword, TheEnvironmentValueIsOverwrittenWhereItLay) {
#ifdef VX_HOST_EMULATOR
    // The kernel shows the emulator's own environment there; the host's
    // copy of it lies in the emulated memory, out of the test's sight.
    GTEST_SKIP() << "under an emulator /proc/PID/environ is the emulator's, not the host's";
#endif
    const std::string secret = "Ux7-env-secret-value";
    Host host;
    ASSERT_TRUE(host.start({"--no-console", "--telnet", "0", "--password-env", "VX_TEST_PW"},
                           {"VX_TEST_PW=" + secret, "VX_TEST_OTHER=kept"}));
    ASSERT_NE(host.telnet_port(), 0) << host.err().got();
    std::ifstream environ_file("/proc/" + std::to_string(host.pid()) + "/environ");
    std::string block((std::istreambuf_iterator<char>(environ_file)),
                      std::istreambuf_iterator<char>());
    EXPECT_EQ(block.find(secret), std::string::npos);
    EXPECT_EQ(block.find(secret.substr(0, 6)), std::string::npos);
    // What stays: the name, with the value's bytes zeroed, and every other
    // variable as it was.
    EXPECT_NE(block.find("VX_TEST_PW="), std::string::npos);
    EXPECT_NE(block.find("VX_TEST_OTHER=kept"), std::string::npos);
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(), 0);
}

// --- Telnet sessions, timers and the bound ------------------------------------

// A raw TCP client of the host.
struct Client {
    explicit Client(uint16_t port) : fd(vx_test::loopback_connect(port)), r(fd) {}
    ~Client() {
        if (fd >= 0)
            ::close(fd);
    }
    // The negotiation, then the banner and the first prompt (taken, and
    // what came after them kept).
    bool greeted(const std::string &prompt = "Valdrex>") {
        if (!r.at_least(12) || r.take(12) != kNego || !r.until(prompt))
            return false;
        r.take(r.got().find(prompt) + prompt.size());
        return true;
    }
    int fd;
    Reader r;
};

// Starts a telnet-only host with an empty banner and the given options;
// returns its port, 0 when it did not start.
uint16_t start_telnet(Host &host, std::vector<std::string> options) {
    std::vector<std::string> args{"--no-console", "--telnet", "0", "--logo", "/dev/null"};
    args.insert(args.end(), options.begin(), options.end());
    return host.start(args) ? host.telnet_port() : 0;
}

// A TCP connection to `address`, or -1 with errno set.
int connect_to(const char *address, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (fd < 0 || ::inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) {
        int saved = errno;
        if (fd >= 0)
            ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// --bind: telnet on that address alone; without it, on every address.
TEST(HostTelnet, BindServesOnlyTheAddressGiven) {
    Host bound;
    uint16_t port = start_telnet(bound, {"--no-auth", "--bind", "127.0.0.2"});
    ASSERT_NE(port, 0) << bound.err().got();
    int fd = connect_to("127.0.0.2", port);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    Reader r(fd);
    EXPECT_TRUE(r.at_least(12) && r.take(12) == kNego && r.until("Valdrex>")) << r.got();
    ::close(fd);
    EXPECT_EQ(connect_to("127.0.0.1", port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_TRUE(bound.signal(SIGTERM));
    EXPECT_EQ(bound.wait(), 0);

    // A second host on the same address and port says why it cannot.
    Host first;
    port = start_telnet(first, {"--no-auth", "--bind", "127.0.0.1"});
    ASSERT_NE(port, 0) << first.err().got();
    Host::Result second = Host::run(
        {"--no-console", "--telnet", std::to_string(port), "--bind", "127.0.0.1", "--no-auth"});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(contains(second.err, "vx-cli-host: cannot listen on 127.0.0.1 port " +
                                         std::to_string(port) + ": Address already in use"))
        << second.err;
    EXPECT_TRUE(first.signal(SIGTERM));
    EXPECT_EQ(first.wait(), 0);

    Host any;
    port = start_telnet(any, {"--no-auth"});
    ASSERT_NE(port, 0) << any.err().got();
    for (const char *address : {"127.0.0.1", "127.0.0.2"}) {
        fd = connect_to(address, port);
        EXPECT_GE(fd, 0) << address << ": " << std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_TRUE(any.signal(SIGTERM));
    EXPECT_EQ(any.wait(), 0);
}

TEST(HostTelnet, IdleSessionTimesOutAndClosesWhileOthersWorkAndTheBoundHolds) {
    Host host;
    uint16_t port = start_telnet(host, {"--no-auth", "--idle-time", "1500", "--max-sessions", "2"});
    ASSERT_NE(port, 0) << host.err().got();

    Client idle(port);
    Client busy(port);
    ASSERT_TRUE(idle.greeted()) << idle.r.got();
    ASSERT_TRUE(busy.greeted()) << busy.r.got();

    // Beyond the bound: one line, no negotiation, closed.
    {
        Client extra(port);
        ASSERT_TRUE(extra.r.until_end()) << extra.r.got();
        EXPECT_EQ(extra.r.got(), kTooMany);
    }

    // The busy session presses Enter every 300 ms; the idle one says
    // nothing, times out, and its connection closes without a key.
    bool idle_closed = false;
    for (int i = 0; i < 40 && !idle_closed; ++i) {
        ASSERT_TRUE(write_all(busy.fd, "\r"));
        ASSERT_TRUE(busy.r.until("\r\nValdrex>")) << busy.r.got();
        EXPECT_EQ(busy.r.take(), "\r\nValdrex>");
        idle_closed = idle.r.until_end(300ms);
    }
    ASSERT_TRUE(idle_closed) << idle.r.got();
    EXPECT_EQ(idle.r.got(), kTimeout);

    // The busy session works on, and the slot of the idle one is free again.
    EXPECT_TRUE(write_all(busy.fd, "enable\r"));
    ASSERT_TRUE(busy.r.until("Valdrex#"));
    EXPECT_EQ(busy.r.take(), "enable\r\nValdrex#");
    Client next(port);
    EXPECT_TRUE(next.greeted()) << next.r.got();

    // SIGTERM closes the sessions and ends the host with status 0.
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
    EXPECT_TRUE(busy.r.until_end());
    EXPECT_EQ(busy.r.got(), "");
    EXPECT_TRUE(next.r.until_end());
    ASSERT_TRUE(host.out().until_end());
    EXPECT_TRUE(contains(host.out().got(), "vx-cli-host: connection refused: 2 sessions running ("))
        << host.out().got();
}

TEST(HostTelnet, SeveralIdleSessionsTimeOutEachOnce) {
    Host host;
    uint16_t port = start_telnet(host, {"--no-auth", "--idle-time", "800", "--max-sessions", "4"});
    ASSERT_NE(port, 0) << host.err().got();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(std::make_unique<Client>(port));
    for (auto &c : clients) {
        ASSERT_TRUE(c->greeted()) << c->r.got();
        ASSERT_TRUE(c->r.until_end()) << c->r.got();
        EXPECT_EQ(c->r.got(), kTimeout);
    }
    EXPECT_TRUE(host.signal(SIGINT));
    EXPECT_EQ(host.wait(), 0);
}

// Used to stop every timeout: a session writing to a client that had
// stopped reading held its output stream for good, and the timer thread
// waited there to write that session's timeout message.
TEST(HostTelnet, ClientThatStopsReadingDoesNotHoldUpOtherTimeouts) {
    Host host;
    uint16_t port = start_telnet(host, {"--no-auth", "--idle-time", "1500", "--max-sessions", "4"});
    ASSERT_NE(port, 0) << host.err().got();

    // A client that asks for far more output than the buffers hold and
    // never reads it.
    Client stuck(port);
    int small = 4096;
    ::setsockopt(stuck.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    ASSERT_TRUE(stuck.greeted()) << stuck.r.got();
    std::string flood = "enable\rconfig\r";
    for (int i = 0; i < 20000; ++i)
        flood += "list\r";
    std::thread flooder([&] { write_all(stuck.fd, flood); });
    // Its session blocks in a write, and its idle time passes.
    std::this_thread::sleep_for(2500ms);

    Client waiting(port);
    ASSERT_TRUE(waiting.greeted()) << waiting.r.got();
    EXPECT_TRUE(waiting.r.until_end(15000ms)) << "the timeout never came";
    EXPECT_EQ(waiting.r.got(), kTimeout);

    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
    ::shutdown(stuck.fd, SHUT_RDWR);
    flooder.join();
}

// Used to hold its session for good: with no idle time (or one longer than
// the send timeout), a client that asked for long output and never read it
// kept its session thread, its descriptors and its place under the bound,
// because every write after the one that timed out waited out the send
// timeout again.  The first write that times out now ends the session.
TEST(HostTelnet, ClientThatNeverReadsLosesItsSessionAfterTheSendTimeout) {
    Host host;
    uint16_t port = start_telnet(host, {"--no-auth", "--idle-time", "0", "--max-sessions", "1",
                                        "--simulator", "--plain"});
    ASSERT_NE(port, 0) << host.err().got();

    // Small buffers on the client's side; far more output than they and
    // the host's side hold (the listing of node 25 is 82 KB).
    int fd = vx_test::loopback_connect(port, 4096);
    ASSERT_GE(fd, 0);
    Reader stuck(fd);
    ASSERT_TRUE(stuck.at_least(12 + 8)) << stuck.got();
    ASSERT_EQ(stuck.take(), kNego + "Valdrex>");
    std::string flood = "enable\rconfig\raal\rl3_cls\r";
    for (int i = 0; i < 200; ++i)
        flood += "list\r";
    ASSERT_TRUE(write_all(fd, flood));

    // The one place is taken until the host gives up on that client, which
    // stays connected and never reads.
    bool admitted = false;
    vx_test::Clock::time_point deadline = vx_test::Clock::now() + 60s;
    unsigned refused = 0;
    while (!admitted && vx_test::Clock::now() < deadline) {
        Client next(port);
        admitted = next.greeted();
        if (!admitted) {
            ++refused;
            std::this_thread::sleep_for(500ms);
        }
    }
    // Refused at first: the place was the stuck client's.
    EXPECT_GT(refused, 0u);
    EXPECT_TRUE(admitted) << "the session of the client that never reads was never ended";
    ::close(fd);
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

// A connection must log in within the login time, of its own: it used to
// be the idle time (300 s by default), and with an idle time of 0 clients
// idling at the login held their places for good.
TEST(HostTelnet, ConnectionThatDoesNotLogInIsClosed) {
    // The banner comes about a second after the negotiation that the client
    // leaves unanswered; the rest of the login time must hold the login
    // even on a slow emulated core.
    constexpr auto kLoginTime = 3000ms;
    Host host;
    uint16_t port = start_telnet(host, {"--password-digest", kDigestOfPw, "--idle-time", "0",
                                        "--login-time", std::to_string(kLoginTime.count()),
                                        "--max-sessions", "1"});
    ASSERT_NE(port, 0) << host.err().got();
    {
        Client waiting(port);
        ASSERT_TRUE(waiting.greeted("User:")) << waiting.r.got();
        ASSERT_TRUE(waiting.r.until_end()) << waiting.r.got();
        EXPECT_EQ(waiting.r.got(), "");
    }
    // Logged in in time, the session goes on past that limit.
    const auto connected = std::chrono::steady_clock::now();
    Client user(port);
    ASSERT_TRUE(user.greeted("User:")) << user.r.got();
    ASSERT_TRUE(write_all(user.fd, "valdrex\r"));
    ASSERT_TRUE(user.r.until("Password:"));
    ASSERT_TRUE(write_all(user.fd, "pw\r"));
    ASSERT_TRUE(user.r.until("Valdrex>"));
    user.r.take();
    while (std::chrono::steady_clock::now() - connected < kLoginTime + 800ms) {
        std::this_thread::sleep_for(400ms);
        ASSERT_TRUE(write_all(user.fd, "\r"));
        ASSERT_TRUE(user.r.until("\r\nValdrex>")) << user.r.got();
        EXPECT_EQ(user.r.take(), "\r\nValdrex>");
    }
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

// --- The console ---------------------------------------------------------------

struct EndCase {
    const char *name;
    int signal; // 0: the session ends with "logout"
};
void PrintTo(const EndCase &c, std::ostream *os) {
    *os << c.name;
}
const EndCase kEndCases[] = {{"sigterm", SIGTERM}, {"sigint", SIGINT}, {"logout", 0}};

class HostConsole : public testing::TestWithParam<EndCase> {};

TEST_P(HostConsole, EndsWithStatusZeroAndTheTerminalRestored) {
    vx_test::Pty pty;
    if (!pty.ok())
        GTEST_SKIP() << "no pseudo-terminal available";
    int master = pty.master();
    struct termios before = pty.attrs();
    ASSERT_NE(before.c_lflag & ICANON, 0u);

    Host host;
    ASSERT_TRUE(
        host.start({"--no-auth", "--logo", "/dev/null", "--hostname", "con"}, {}, pty.slave()));
    Reader r(master);
    ASSERT_TRUE(r.until("con>")) << r.got();
    struct termios during = pty.attrs();
    EXPECT_EQ(during.c_lflag, 0u);
    EXPECT_EQ(during.c_iflag, 0u);
    // Ctrl-C is a key of the session, not a signal to the host.
    ASSERT_TRUE(write_all(master, "x\x03"));
    ASSERT_TRUE(r.until("x\r\r\ncon>")) << r.got();

    if (GetParam().signal != 0) {
        EXPECT_TRUE(host.signal(GetParam().signal));
    } else {
        ASSERT_TRUE(write_all(master, "logout\r"));
    }
    EXPECT_EQ(host.wait(), 0);
    struct termios after = pty.attrs();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

INSTANTIATE_TEST_SUITE_P(Ends, HostConsole, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase> &i) { return i.param.name; });

} // namespace
