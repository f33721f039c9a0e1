// vx-cli-host for an operator: the audit trail (to a file, and to a real
// rsyslogd), the sessions that see and end each other ("show users",
// "clear session N"), and the accounts that survive a restart (--state).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
using vx_test::TempDir;
using vx_test::write_all;

// login() takes exactly 12 bytes from the start of a connection and compares them with this, so a
// change to this greeting must change the length here and both 12s there.
const std::string kNego("\xFF\xFB\x03\xFF\xFB\x01\xFF\xFD\x03\xFF\xFD\x01", 12);
// A crypt(3) digest of the password "pw".
const char kDigestOfPw[] =
    "$y$j9T$HjYaiK996IcDoCfr8F5rV0$4QyBDpayCSu4keZ2.xncJRpiXtgnP1YBOPSqvraXyk9";

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A telnet client of the host that logs in.
struct Client {
    // The port is connected to right here; the reader then works on the same descriptor. Since the
    // destructor closes it, a copied Client would close it twice.
    explicit Client(uint16_t port) : fd(vx_test::loopback_connect(port)), r(fd) {}
    ~Client() {
        if (fd >= 0)
            ::close(fd);
    }
    // Walks the login dialogue in order and stops with false at the first step that fails, leaving
    // what came in r.got() for the failure message. Each take() drops what was already read, so a
    // later wait cannot match an earlier question.
    bool login(const std::string &name, const std::string &password) {
        if (!r.at_least(12) || r.take(12) != kNego || !r.until("User:"))
            return false;
        r.take();
        if (!write_all(fd, name + "\r") || !r.until("Password:"))
            return false;
        r.take();
        // take() is here for its effect: once the prompt came there is always something to take,
        // and dropping it lets the next check see only what follows the login.
        return write_all(fd, password + "\r") && r.until("Valdrex>") && !r.take().empty();
    }
    // Types a line and waits for the prompt after it; what came.
    std::string type(const std::string &line, const std::string &prompt) {
        // A failed write or a missing prompt gives back a description in place of the output, so a
        // check that looks for expected text fails and shows what did come.
        if (!write_all(fd, line + "\r") || !r.until(prompt))
            return "(no " + prompt + " after " + line + ": " + r.got() + ")";
        return r.take();
    }
    // Must stay declared before r: members are initialized in this order, and r is built from fd.
    int fd;
    Reader r;
};

// Starts a host with the options all telnet tests share, then the test's own. Port 0 lets the
// system choose a free port, so tests can run side by side; the result is the port chosen, or 0 if
// the host did not start.
uint16_t start_telnet(Host &host, std::vector<std::string> options) {
    std::vector<std::string> args{"--no-console", "--telnet", "0",  "--logo",
                                  "/dev/null",    "--password-digest", kDigestOfPw};
    args.insert(args.end(), options.begin(), options.end());
    return host.start(args) ? host.telnet_port() : 0;
}

// Reads the file until it holds every part (the writer may still be on
// its way), at most about 10 s.
std::string wait_for(const TempDir &dir, const std::string &name,
                     const std::vector<std::string> &parts) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text = dir.read(name);
        // Starts as true for each new read, so one missing part is enough to read again, and an
        // empty list of parts returns after the first read.
        bool all = true;
        for (const std::string &p : parts)
            all = all && contains(text, p);
        if (all)
            break;
        std::this_thread::sleep_for(50ms);
    }
    // On a timeout the last text read is returned without an error, so callers check each part
    // again and can name the one that is missing.
    return text;
}

// One session of each kind of event: a failed login, a login, lines of
// several nodes, one of them with a password, and a logout.
void run_audited_sessions(uint16_t port) {
    {
        // This connection is session 1, and the block closes it before the next client connects as
        // session 2; the expected lines below rely on those numbers. The ASSERT checks need a
        // function returning void, and a failed one leaves only this function, not the calling
        // test.
        Client wrong(port);
        ASSERT_TRUE(wrong.r.at_least(12) && wrong.r.until("User:")) << wrong.r.got();
        ASSERT_TRUE(write_all(wrong.fd, "valdrex\r"));
        ASSERT_TRUE(wrong.r.until("Password:"));
        ASSERT_TRUE(write_all(wrong.fd, "nope\r"));
        // A name no account has may be a password typed at the wrong
        // question: it is not written.
        ASSERT_TRUE(wrong.r.until("Login failed \r\nUser:")) << wrong.r.got();
        // Drops the first round. Otherwise the waits below for "Password:" and "Login failed"
        // would be met at once by text that came before.
        wrong.r.take();
        ASSERT_TRUE(write_all(wrong.fd, "Tr0ub4dor\r"));
        ASSERT_TRUE(wrong.r.until("Password:"));
        ASSERT_TRUE(write_all(wrong.fd, "x\r"));
        // Waits for the answer before the client closes, so the second failure has been handled
        // and not cut off by the disconnect.
        ASSERT_TRUE(wrong.r.until("Login failed"));
    }
    Client admin(port);
    ASSERT_TRUE(admin.login("valdrex", "pw")) << admin.r.got();
    admin.type("enable", "Valdrex#");
    admin.type("config", "Valdrex(config)#");
    const std::string added = admin.type("user add 2 bob hunter22", "Valdrex(config)#");
    // The host starts a refusal with "!", as in "!Command not found", so its absence shows that
    // the command was taken.
    EXPECT_FALSE(contains(added, "!")) << added;
    // The expected logout line has node=1, while the command line above it has node=2: the session
    // has to leave the config prompt before it logs out.
    admin.type("exit", "Valdrex#");
    ASSERT_TRUE(write_all(admin.fd, "logout\r"));
    EXPECT_TRUE(admin.r.until_end());
}

// Kept apart from the login events because the syslog test expects the two kinds in different
// files. The password's place is taken by asterisks.
const std::vector<std::string> kAuditedCommand = {
    "line session=2 account=\"valdrex\" privilege=4 transport=telnet peer=\"127.0.0.1\" node=2 "
    "outcome=0 line=\"user add 2 bob ********\""};
// A failed login has no account yet, hence "-" and privilege 0; the name typed is given only if
// such an account exists. Each entry is searched for on its own, so their order is not checked.
const std::vector<std::string> kAuditedAuth = {
    "login-failed session=1 account=\"-\" privilege=0 transport=telnet peer=\"127.0.0.1\" node=0 "
    "name=\"valdrex\"",
    "login-failed session=1 account=\"-\" privilege=0 transport=telnet peer=\"127.0.0.1\" node=0 "
    "name=(unknown)",
    "login session=2 account=\"valdrex\" privilege=4 transport=telnet peer=\"127.0.0.1\" node=0",
    "logout session=2 account=\"valdrex\" privilege=4 transport=telnet peer=\"127.0.0.1\" node=1 "
    "reason=logout"};

TEST(HostAudit, FileHasEveryEventWithTheSecretMasked) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Host host;
    uint16_t port = start_telnet(host, {"--audit", dir.file("audit.log")});
    ASSERT_NE(port, 0) << host.err().got();
    run_audited_sessions(port);
    // With --audit both kinds of event go to one file, so both lists are waited for together.
    std::vector<std::string> all = kAuditedAuth;
    all.insert(all.end(), kAuditedCommand.begin(), kAuditedCommand.end());
    const std::string text = wait_for(dir, "audit.log", all);
    for (const std::string &part : all)
        EXPECT_TRUE(contains(text, part)) << part << "\nin:\n" << text;
    // These checks mean something only after the wait above: in a file still empty, no secret
    // would be found either. They cover the new account's password, a wrong password, and a name
    // that no account has.
    EXPECT_FALSE(contains(text, "hunter22")) << text;
    EXPECT_FALSE(contains(text, "nope")) << text;
    EXPECT_FALSE(contains(text, "Tr0ub4dor")) << text;
    // Each event is a line of its own, with its kind.
    EXPECT_TRUE(contains(text, "]: command: line session=2 ")) << text;
    EXPECT_TRUE(contains(text, "]: auth: login session=2 ")) << text;
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("audit.log").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits, so the file the host
    // created must be readable and writable by its owner and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);

    // A second run appends.
    Host again;
    // The first host has ended by now, so only the second one has the file open. Everything read
    // earlier must still be there in one piece, which a file emptied at the start would fail.
    ASSERT_NE(start_telnet(again, {"--audit", dir.file("audit.log")}), 0);
    EXPECT_TRUE(again.signal(SIGTERM));
    EXPECT_EQ(again.wait(), 0);
    EXPECT_TRUE(contains(dir.read("audit.log"), text));
}

TEST(HostAudit, IdleTimeoutsAndRefusedConnectionsAreAudited) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Host host;
    uint16_t port = start_telnet(host, {"--audit", dir.file("audit.log"), "--idle-time", "1500",
                                        "--max-sessions", "1"});
    ASSERT_NE(port, 0) << host.err().got();
    // Takes the only session allowed, so it has to be logged in before the second client connects;
    // that one is then closed by the host.
    Client idle(port);
    ASSERT_TRUE(idle.login("valdrex", "pw")) << idle.r.got();
    {
        Client refused(port);
        EXPECT_TRUE(refused.r.until_end());
    }
    ASSERT_TRUE(idle.r.until_end()) << idle.r.got();
    // login() emptied the reader and nothing was typed since, so this is the whole of what an idle
    // session is sent.
    EXPECT_EQ(idle.r.got(), "Session timeout, please login again\r\n");
    // The refusal is audited as the once-a-second summary, not as an event of its own, so a single
    // one reads "1 time" and may come a little after the connection was closed.
    const std::vector<std::string> want = {
        "auth: end session=1 account=\"valdrex\" privilege=4 transport=telnet "
        "peer=\"127.0.0.1\" node=0 reason=idle-timeout",
        "auth: notice \"vx-cli-host: connection refused: 1 session running (1 time in the last "
        "second)\""};
    const std::string text = wait_for(dir, "audit.log", want);
    for (const std::string &part : want)
        EXPECT_TRUE(contains(text, part)) << part << "\nin:\n" << text;
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

TEST(HostAudit, RefusesAFileThatIsALinkOrOpenToOthers) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(dir.write("target", ""));
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    ASSERT_TRUE(dir.write("open", ""));
    // 0622 lets the group and others write, which is what this case is refused for; the file can
    // be opened well enough.
    ASSERT_EQ(::chmod(dir.file("open").c_str(), 0622), 0);
    struct Case {
        const char *name;
        std::string path;
        const char *why;
    };
    // The link and the folder give the same message, so the trace with the case's name is what
    // tells them apart in a failure.
    const Case cases[] = {
        {"link", dir.file("link"), "cannot open the audit file"},
        {"others may write", dir.file("open"), "may be written by its group or others"},
        {"a folder", dir.path(), "cannot open the audit file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Host::Result r = Host::run({"--no-console", "--telnet", "0", "--audit", c.path});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.why)) << r.err;
    }
    // The link pointed here: still empty, so nothing was written through it before the refusal.
    EXPECT_EQ(dir.read("target"), "");
}

// rsyslogd of its own, on a socket and files of a temporary folder.
class Rsyslogd {
  public:
    explicit Rsyslogd(const TempDir &dir) : dir_(dir) {}
    // Stops the daemon and waits for it, so it no longer writes when the folder is removed. The
    // test on pid_ matters: kill() with -1, the value before a start or after a failed fork, would
    // signal every process the user may signal.
    ~Rsyslogd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    static bool installed() { return ::access(kBinary, X_OK) == 0; }
    bool start() {
        // Its own socket replaces the system's, which is switched off here, and the two facilities
        // go to separate files so a test can tell which one a line came under.
        const std::string conf =
            "global(workDirectory=\"" + dir_.path() + "\")\n"
            "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
            "input(type=\"imuxsock\" Socket=\"" + dir_.file("log") + "\")\n"
            "authpriv.* action(type=\"omfile\" file=\"" + dir_.file("auth.log") + "\")\n"
            "local3.* action(type=\"omfile\" file=\"" + dir_.file("commands.log") + "\")\n";
        if (!dir_.write("rsyslog.conf", conf))
            return false;
        // Both paths are built before the fork, so the child has nothing left to do but exec. With
        // -n the daemon stays in the foreground, and pid_ is therefore the process that the
        // destructor has to stop.
        const std::string conf_path = dir_.file("rsyslog.conf");
        const std::string pid_path = dir_.file("rsyslogd.pid");
        pid_ = ::fork();
        // If the exec fails, the child leaves by _exit, without running the test program's own
        // exit handlers; the parent then finds no socket and returns false after 200 waits of 50
        // ms, about 10 s.
        if (pid_ == 0) {
            ::execl(kBinary, kBinary, "-n", "-f", conf_path.c_str(), "-i", pid_path.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // Ready once its socket is there.
        for (int i = 0; i < 200; ++i) {
            struct stat st {};
            if (::stat(dir_.file("log").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

  private:
    static constexpr const char *kBinary = "/usr/sbin/rsyslogd";
    // Only a reference: the folder must be declared before this object, so that it is destroyed
    // after it.
    const TempDir &dir_;
    pid_t pid_ = -1;
};

TEST(HostAudit, ReachesRsyslogdUnderAuthprivAndTheFacilityGiven) {
    if (!Rsyslogd::installed())
        GTEST_SKIP() << "rsyslogd is not installed (tools/install-deps.sh test)";
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    Rsyslogd syslog(dir);
    ASSERT_TRUE(syslog.start());
    Host host;
    // local3 has to match the rule in the daemon's configuration, or the command lines would reach
    // no file.
    uint16_t port = start_telnet(
        host, {"--syslog-socket", dir.file("log"), "--audit-facility", "local3"});
    ASSERT_NE(port, 0) << host.err().got();
    run_audited_sessions(port);
    const std::string auth = wait_for(dir, "auth.log", kAuditedAuth);
    for (const std::string &part : kAuditedAuth)
        EXPECT_TRUE(contains(auth, part)) << part << "\nin:\n" << auth;
    EXPECT_TRUE(contains(auth, " vx-cli-host[")) << auth;
    const std::string commands = wait_for(dir, "commands.log", kAuditedCommand);
    EXPECT_TRUE(contains(commands, kAuditedCommand[0])) << commands;
    // Each facility has only its own: no line run under authpriv, no login
    // under the command facility, and the password in neither.
    EXPECT_FALSE(contains(auth, "line session=")) << auth;
    // Also rules out "login-failed", which contains the same word.
    EXPECT_FALSE(contains(commands, "login")) << commands;
    EXPECT_FALSE(contains(auth + commands, "hunter22"));
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

// --- Who is on ---------------------------------------------------------------

TEST(HostSessions, TwoSessionsSeeEachOtherAndOneEndsTheOther) {
    Host host;
    uint16_t port = start_telnet(host, {"--no-audit", "--idle-time", "0"});
    ASSERT_NE(port, 0) << host.err().got();
    // The order of the two connections makes this one session 1 and the next one session 2, the
    // numbers used below.
    Client first(port);
    ASSERT_TRUE(first.login("valdrex", "pw")) << first.r.got();
    Client second(port);
    ASSERT_TRUE(second.login("valdrex", "pw")) << second.r.got();
    first.type("enable", "Valdrex#");
    second.type("enable", "Valdrex#");

    // Each sees both, and itself marked.
    const std::string seen_by_second = second.type("show users", "Valdrex#");
    // The line end before the spaces pins the start of the row, where a "*" would stand, so this
    // also shows that session 1 is not marked for the second client.
    EXPECT_TRUE(contains(seen_by_second,
                         "\r\n      1 valdrex            4 telnet    127.0.0.1                   1 "))
        << seen_by_second;
    EXPECT_TRUE(contains(seen_by_second,
                         "\r\n*     2 valdrex            4 telnet    127.0.0.1                   1 "))
        << seen_by_second;

    // The first ends the second, which is told why and closed at once.
    const std::string cleared = first.type("clear session 2", "Valdrex#");
    EXPECT_TRUE(contains(cleared, "  Session 2 ended\r\n")) << cleared;
    ASSERT_TRUE(second.r.until_end()) << second.r.got();
    // type() emptied the reader after the last command, so this text came without the second
    // session typing anything.
    EXPECT_EQ(second.r.got(), "\r\nSession ended by session 1 (valdrex)\r\n");

    const std::string after = first.type("show users", "Valdrex#");
    EXPECT_TRUE(contains(after, "*     1 valdrex")) << after;
    // Five spaces match the row whether marked or not: a marked row has "*" and five spaces before
    // the 2, an unmarked one six spaces.
    EXPECT_FALSE(contains(after, "     2 valdrex")) << after;
    EXPECT_TRUE(contains(first.type("clear session 2", "Valdrex#"), "No session 2 is running"));
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

TEST(HostSessions, PlainLeavesTheCommandsOut) {
    Host host;
    uint16_t port = start_telnet(host, {"--no-audit", "--plain"});
    ASSERT_NE(port, 0) << host.err().got();
    Client c(port);
    ASSERT_TRUE(c.login("valdrex", "pw")) << c.r.got();
    c.type("enable", "Valdrex#");
    // Login and enable work as before; only the command itself is unknown.
    EXPECT_TRUE(contains(c.type("show users", "Valdrex#"), "!Command not found"));
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

// --- Accounts across restarts --------------------------------------------------

TEST(HostAccounts, AnAccountAddedSurvivesARestartAsADigest) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    {
        Host host;
        uint16_t port = start_telnet(host, {"--no-audit", "--state", dir.path()});
        ASSERT_NE(port, 0) << host.err().got();
        Client admin(port);
        ASSERT_TRUE(admin.login("valdrex", "pw")) << admin.r.got();
        admin.type("enable", "Valdrex#");
        admin.type("config", "Valdrex(config)#");
        admin.type("user add 2 bob hunter22", "Valdrex(config)#");
        admin.type("user add 1 carol other1", "Valdrex(config)#");
        // An account added and then deleted shows that deletions reach the file too, not just
        // additions.
        admin.type("user del carol", "Valdrex(config)#");
        EXPECT_TRUE(host.signal(SIGTERM));
        EXPECT_EQ(host.wait(), 0);
    }
    const std::string text = dir.read("accounts");
    // rfind() from position 0 can match only at the start, so the result is 0 when the file begins
    // with this header and entry. The "$" is where the digest starts.
    EXPECT_EQ(text.rfind("vx-cli-host accounts 1\nbob 2 $", 0), 0u) << text;
    EXPECT_FALSE(contains(text, "hunter22")) << text;
    EXPECT_FALSE(contains(text, "carol")) << text;
    EXPECT_FALSE(contains(text, "valdrex")) << text; // the built-in one is the options'
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("accounts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(::access(dir.file("accounts.new").c_str(), F_OK), 0);

    // Restarted: bob logs in with his password, and the highest privilege
    // lists the accounts.
    Host host;
    uint16_t port = start_telnet(host, {"--no-audit", "--state", dir.path()});
    ASSERT_NE(port, 0) << host.err().got();
    {
        Client bob(port);
        // The file holds no password, so this login shows that the stored digest is enough to
        // check the one typed before the restart.
        ASSERT_TRUE(bob.login("bob", "hunter22")) << bob.r.got();
        bob.type("enable", "Valdrex#");
        EXPECT_TRUE(contains(bob.type("show users", "Valdrex#"), "bob                2 telnet"));
    }
    Client admin(port);
    ASSERT_TRUE(admin.login("valdrex", "pw")) << admin.r.got();
    admin.type("enable", "Valdrex#");
    const std::string listed = admin.type("show accounts", "Valdrex#");
    EXPECT_TRUE(contains(listed, "  Account                          Privilege\r\n"
                                 "  valdrex                          4\r\n"
                                 "  bob                              2\r\n"))
        << listed;
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

TEST(HostAccounts, ADamagedFileIsRefusedAndLeftAsItIs) {
    struct Case {
        const char *name;
        std::string text;
        const char *why;
    };
    const Case cases[] = {
        {"not an accounts file", "hello\n", "line 1: not an accounts file"},
        {"a clear password", "vx-cli-host accounts 1\nbob 2 hunter22\n", "has no usable digest"},
        {"a bad privilege", std::string("vx-cli-host accounts 1\nbob 7 ") + kDigestOfPw + "\n",
         "line 2: the privilege is not 1 to 4"},
        {"a line cut short", "vx-cli-host accounts 1\nbob 2\n", "line 2: not \"NAME"},
        {"twice", std::string("vx-cli-host accounts 1\nbob 2 ") + kDigestOfPw + "\nbob 1 " +
                      kDigestOfPw + "\n",
         "line 3: the account bob is there twice"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(dir.write("accounts", c.text));
        // Without this the mode could be refused first, as with the 0644 file below, and the
        // damage would never be reported.
        ASSERT_EQ(::chmod(dir.file("accounts").c_str(), 0600), 0);
        Host::Result r = Host::run({"--no-console", "--telnet", "0", "--no-audit", "--state",
                                    dir.path()});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "is damaged")) << r.err;
        EXPECT_TRUE(contains(r.err, c.why)) << r.err;
        // The refused file must be the same to the last byte, so whoever repairs it finds
        // everything that was there.
        EXPECT_EQ(dir.read("accounts"), c.text);
    }
    // Open to others, or a link: refused before it is read.
    TempDir open;
    // The content is valid here and in the linked file, so only the mode or the link can be the
    // reason for the refusal.
    ASSERT_TRUE(open.write("accounts", "vx-cli-host accounts 1\n"));
    ASSERT_EQ(::chmod(open.file("accounts").c_str(), 0644), 0);
    Host::Result r =
        Host::run({"--no-console", "--telnet", "0", "--no-audit", "--state", open.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "is open to its group or others")) << r.err;
    TempDir linked;
    ASSERT_TRUE(linked.write("elsewhere", "vx-cli-host accounts 1\n"));
    ASSERT_EQ(::chmod(linked.file("elsewhere").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(linked.file("elsewhere").c_str(), linked.file("accounts").c_str()), 0);
    r = Host::run({"--no-console", "--telnet", "0", "--no-audit", "--state", linked.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "cannot read the accounts file")) << r.err;
}

TEST(HostAudit, RefusesAnUnknownFacility) {
    // "kern" is a real syslog facility, but not among those the host accepts, so a known name
    // alone is not enough.
    Host::Result r = Host::run({"--no-console", "--telnet", "0", "--audit-facility", "kern"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "invalid audit facility 'kern' (user or local0 to local7)"))
        << r.err;
}

} // namespace
