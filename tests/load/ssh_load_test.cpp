// Load and faults against vx-cli-host over SSH.
//
// Many SSH sessions (libssh's client, logged in by key or by password, a
// terminal each) run a few hundred commands each at the same time, the
// same rounds as the telnet load test, and every byte of every answer is
// checked; some also run an exec script.  Meanwhile fault clients go away
// during the key exchange, after it without logging in, in the middle of a
// line and of a long output, fail their logins until they are cut off, and
// never read what they asked for, and one client floods its terminal with
// keys as fast as its window lets it (then alone for 3 s, the host's
// memory growing by less than 64 MB).  Afterwards the host must serve a new
// session, hold exactly its bound of SSH sessions again, and be back to its
// descriptors, threads and memory of before.
//
// Scale (environment): VX_SSH_LOAD_SESSIONS (64), VX_SSH_LOAD_ROUNDS (13),
// VX_SSH_LOAD_FAULT_CLIENTS (4), VX_SSH_LOAD_NEVER_READERS (2).
#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/squatters.hpp"
#include "host/temp_dir.hpp"
#include "load/load_common.hpp"
#include "support/ssh_client.hpp"

namespace {

using namespace vx_load;
using vx_test::SshClient;

struct Scale {
    unsigned sessions = env_number("VX_SSH_LOAD_SESSIONS", 64, 1, 160);
    unsigned rounds = env_number("VX_SSH_LOAD_ROUNDS", 13, 1, 1000);
    unsigned fault_clients = env_number("VX_SSH_LOAD_FAULT_CLIENTS", 4, 0, 16);
    unsigned never_readers = env_number("VX_SSH_LOAD_NEVER_READERS", 2, 0, 16);
    // Room for the fault clients, whose connections the host may still be
    // closing, the never-readers and the checks.
    unsigned bound() const { return sessions + 2 * fault_clients + never_readers + 4; }
};

const std::string kPassword = "load-pw-1";

// What every client logs in with: the account's key, or its password.
struct Credentials {
    ssh_key key = nullptr;
    ~Credentials() { ssh_key_free(key); }
} g_credentials;

// An SSH session with the interface of the telnet load test's client.
class SshConn {
  public:
    enum class Login { key, password };
    explicit SshConn(uint16_t port, Login login = Login::key) : port_(port), login_(login) {}

    SshClient &r() { return client_; }

    // Connected, logged in, a terminal and a shell: then the root prompt
    // at once (the banner is empty), exactly.
    bool greet(std::string &why) {
        if (!client_.connect(port_, "valdrex")) {
            why = "no key exchange";
            return false;
        }
        int rc = login_ == Login::key ? client_.login_key(g_credentials.key)
                                      : client_.login_password(kPassword);
        if (rc != SSH_AUTH_SUCCESS) {
            why = "login refused (" + std::to_string(rc) + ")";
            return false;
        }
        if (!client_.open_shell(80, 24)) {
            why = "no shell";
            return false;
        }
        return expect(kRoot, why, "the greeting");
    }

    bool send(std::string_view bytes, std::string &why) {
        if (!client_.write(bytes)) {
            why = "\"" + shown(bytes, 60) + "\": the write failed";
            return false;
        }
        return true;
    }

    bool expect(const std::string &want, std::string &why, std::string_view what) {
        return expect_bytes(client_, want, why, what, "the channel ended");
    }

    bool exchange(std::string_view bytes, const std::string &want, std::string &why) {
        return send(bytes, why) && expect(want, why, "\"" + shown(bytes, 60) + "\"");
    }

    // The channel's end next, nothing before it, and exit status 0.
    bool expect_end(std::string &why) {
        if (!client_.until_end(kAnswerLimit)) {
            why = "the channel did not end";
            return false;
        }
        if (!client_.got().empty()) {
            why = "bytes before the end: \"" + shown(client_.got()) + "\"";
            return false;
        }
        int status = client_.exit_status();
        if (status != 0) {
            why = "exit status " + std::to_string(status);
            return false;
        }
        return true;
    }

    // The connection goes away without a word (its socket shut down).
    void vanish() {
        if (client_.session() != nullptr) {
            int fd = ssh_get_fd(client_.session());
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
        client_.close();
    }

  private:
    uint16_t port_;
    Login login_;
    SshClient client_;
};

bool to_cls(SshConn &c, std::string &why) {
    return c.greet(why) && c.exchange("enable\r", "enable\r\n" + kEnable, why) &&
           c.exchange("config\r", "config\r\n" + kConfig, why) &&
           c.exchange("aal\r", "aal\r\n" + kAal, why) &&
           c.exchange("l3_cls\r", "l3_cls\r\n" + kCls, why);
}

// An exec script of the session's own: its output exact, status 0.
bool run_exec(uint16_t port, unsigned s, unsigned round, std::string &why) {
    SshClient c;
    if (!c.connect(port, "valdrex") || c.login_key(g_credentials.key) != SSH_AUTH_SUCCESS ||
        !c.open_exec("enable\nconfig\naal\nl3_tm\nshow voq_drop_ena 0 " + std::to_string(s) +
                     " 0")) {
        why = "exec: no channel";
        return false;
    }
    const uint32_t v = value_of(s, round);
    const std::string want = kRoot + "enable\r\n" + kEnable + "config\r\n" + kConfig + "aal\r\n" +
                             kAal + "l3_tm\r\n" + kTm + "show voq_drop_ena 0 " +
                             std::to_string(s) + " 0\r\nl3_tm_voq_drop_ena: device 0, port_id " +
                             std::to_string(s) + ", voq_id 0\r\n  ena = 0x" + hex8(v) + " (" +
                             std::to_string(v) + ")\r\n" + kTm + "\r\n";
    if (!c.until_end(kAnswerLimit) || c.got() != want || c.exit_status() != 0) {
        why = "exec: " + difference(want, c.got()) + ", status " + std::to_string(c.exit_status());
        return false;
    }
    return true;
}

// Far more output than the client's window takes: 200 lists of node 25.
std::string flood_of_lists() {
    std::string flood;
    for (int n = 0; n < 200; ++n)
        flood += "list\r";
    return flood;
}

enum class Fault { kex_close, no_login, mid_line, mid_output, failed_logins, never_read };
constexpr Fault kCycle[] = {Fault::kex_close, Fault::no_login, Fault::mid_line, Fault::mid_output,
                            Fault::failed_logins};
constexpr std::size_t kFaultKinds = static_cast<std::size_t>(Fault::never_read) + 1;
const char *const kFaultNames[kFaultKinds] = {
    "close in key exchange", "close without login", "vanish mid-line",
    "vanish mid-output",     "three failed logins", "never reads"};

// The failed logins' fault clients come from loopback addresses of their
// own, in turn: the host's delay after a failure grows with the failures of
// the address (up to 16 s), and the sessions come from 127.0.0.1.  Each
// address fails once in the warm-up, so that the host's records of them are
// there before the figures.
constexpr unsigned kFailingAddresses = 48;

std::string failing_address(unsigned i) {
    return "127.0.1." + std::to_string(1 + i % kFailingAddresses);
}

// A client past the key exchange from the loopback address `source`.
ssh_session connect_from(uint16_t port, const std::string &source) {
    ssh_session s = ssh_new();
    if (s == nullptr)
        return nullptr;
    int verbosity = SSH_LOG_NOLOG;
    long timeout = 30;
    bool no = false;
    unsigned port_u = port;
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_BINDADDR, source.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port_u);
    ssh_options_set(s, SSH_OPTIONS_USER, "valdrex");
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    if (ssh_connect(s) != SSH_OK) {
        ssh_free(s);
        return nullptr;
    }
    return s;
}

bool run_fault(Fault kind, uint16_t port, std::string &why) {
    switch (kind) {
    case Fault::kex_close: {
        int fd = vx_test::loopback_connect(port);
        if (fd < 0) {
            why = "cannot connect";
            return false;
        }
        vx_test::write_all(fd, "SSH-2.0-fault\r\n");
        Reader r(fd);
        bool greeted = r.until("SSH-2.0-", 10000ms);
        ::close(fd);
        if (!greeted)
            why = "no greeting";
        return greeted;
    }
    case Fault::no_login: {
        SshClient c;
        if (!c.connect(port, "valdrex")) {
            why = "no key exchange";
            return false;
        }
        return true;
    }
    case Fault::mid_line: {
        SshConn c(port);
        if (!c.greet(why) || !c.send("enable\rconf", why))
            return false;
        c.vanish();
        return true;
    }
    case Fault::mid_output: {
        SshConn c(port);
        if (!to_cls(c, why) || !c.send("list\r", why) || !c.r().at_least(2000, kAnswerLimit)) {
            if (why.empty())
                why = "no output";
            return false;
        }
        c.vanish();
        return true;
    }
    case Fault::failed_logins: {
        static std::atomic<unsigned> next{0};
        std::unique_ptr<ssh_session_struct, void (*)(ssh_session)> c(
            connect_from(port, failing_address(next++)), ssh_free);
        if (c == nullptr) {
            why = "no key exchange";
            return false;
        }
        for (int i = 0; i < 3; ++i)
            if (ssh_userauth_password(c.get(), nullptr, "wrong") != SSH_AUTH_DENIED) {
                why = "a wrong password was not refused";
                return false;
            }
        if (ssh_userauth_password(c.get(), nullptr, kPassword.c_str()) != SSH_AUTH_ERROR) {
            why = "still connected after three failures";
            return false;
        }
        return true;
    }
    case Fault::never_read:
        break;
    }
    return false;
}

// --- The flooding client ------------------------------------------------------------

// A client in a terminal that writes 32 KB at a time as fast as its window
// lets it, while the load runs, and reads all that comes back: keys that a
// full line refuses, which the session takes fast and answers with a bell
// now and then.  The host's memory is sampled meanwhile; the host must not
// hold more of the client's bytes than the session is about to read.
class FloodClient {
  public:
    FloodClient(uint16_t port, pid_t host) : port_(port), host_(host) {}
    ~FloodClient() { stop(); }

    void start() {
        thread_ = std::thread([this] {
            if (!flood(why_))
                failed_ = true;
        });
    }
    // Ends the flood; then the client cancels the line and logs out.
    void stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    bool failed() const { return failed_; }
    const std::string &why() const { return why_; }
    uint64_t written() const { return written_; }
    long peak_rss_kb() const { return peak_rss_kb_; }
    double seconds() const { return seconds_; }

  private:
    bool flood(std::string &why) {
        SshConn c(port_);
        if (!c.greet(why))
            return false;
        ssh_channel channel = c.r().channel();
        const std::string keys(32 * 1024, 'a');
        char buf[65536];
        const Clock::time_point started = Clock::now();
        Clock::time_point sampled = started;
        const std::string status = "/proc/" + std::to_string(host_) + "/status";
        while (running_) {
            uint32_t window = ssh_channel_window_size(channel);
            if (window > 0) {
                int n = ssh_channel_write(channel, keys.data(),
                                          std::min<uint32_t>(window, keys.size()));
                if (n <= 0) {
                    why = "flood: the write failed after " + std::to_string(written_) + " bytes";
                    return false;
                }
                written_ += static_cast<uint64_t>(n);
            }
            int got = window > 0 ? ssh_channel_read_nonblocking(channel, buf, sizeof(buf), 0)
                                 : ssh_channel_read_timeout(channel, buf, sizeof(buf), 0, 20);
            if (got < 0) {
                why = "flood: the channel failed after " + std::to_string(written_) + " bytes";
                return false;
            }
            if (Clock::now() - sampled >= 50ms) {
                sampled = Clock::now();
                peak_rss_kb_ = std::max(peak_rss_kb_, proc_field_kb(status, "VmRSS:"));
            }
        }
        seconds_ = std::chrono::duration<double>(Clock::now() - started).count();
        // Every key taken, then the line cancelled and the logout.
        if (!c.send("\x03logout\r", why))
            return false;
        if (!c.r().until_end(kAnswerLimit)) {
            why = "flood: the session did not end after the flood";
            return false;
        }
        const std::string tail = "\r\n" + kRoot + "logout\r\n";
        const std::string &got = c.r().got();
        if (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail)) {
            why = "flood: the session ended with \"" +
                  shown(std::string_view(got).substr(got.size() - std::min<std::size_t>(got.size(), 60))) +
                  "\"";
            return false;
        }
        return true;
    }

    uint16_t port_;
    pid_t host_;
    std::thread thread_;
    std::atomic<bool> running_{true};
    bool failed_ = false;
    std::string why_;
    uint64_t written_ = 0;
    long peak_rss_kb_ = -1;
    double seconds_ = 0;
};

// The host's memory under the flood alone grows by less than this.
constexpr long kFloodGrowthMaxKb = 64 * 1024;

// The flood alone for a few seconds on the quiet host: the peak of its
// memory against what it had before.
struct FloodAlone {
    uint64_t written = 0;
    double seconds = 0;
    long rss_before_kb = -1;
    long peak_rss_kb = -1;
};

bool flood_alone(uint16_t port, pid_t host, FloodAlone &f, std::string &why) {
    f.rss_before_kb = proc_field_kb("/proc/" + std::to_string(host) + "/status", "VmRSS:");
    FloodClient flood(port, host);
    flood.start();
    std::this_thread::sleep_for(3s);
    flood.stop();
    f.written = flood.written();
    f.seconds = flood.seconds();
    f.peak_rss_kb = flood.peak_rss_kb();
    why = flood.why();
    return !flood.failed();
}

class SshLoad : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        ASSERT_EQ(::mkdir(dir.file("keys").c_str(), 0700), 0);
        ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &g_credentials.key), SSH_OK);
        char *b64 = nullptr;
        ASSERT_EQ(ssh_pki_export_pubkey_base64(g_credentials.key, &b64), SSH_OK);
        ASSERT_TRUE(dir.write("keys/valdrex", std::string("ssh-ed25519 ") + b64 + " load\n"));
        ssh_string_free_char(b64);
        ::chmod(dir.file("keys/valdrex").c_str(), 0600);
        ASSERT_TRUE(dir.write("pw", kPassword + "\n"));
        ::chmod(dir.file("pw").c_str(), 0600); // the host reads only a private file
    }
    vx_test::TempDir dir;
};

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string kb(long v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(v) / 1024.0);
    return text;
}

// The sessions' logins all come from one address: the host's admission
// has room for them all at once, and for the pre-login attackers below
// (whom the guard tests have push one another out instead).
constexpr unsigned kPreloginAttackers = 256;
constexpr unsigned kPreloginAddresses = 249;

std::vector<std::string> prelogin_room(unsigned bound) {
    return {"--max-waiting", std::to_string(bound + kPreloginAttackers),
            "--max-waiting-per-address", std::to_string(bound)};
}

// One failed login from each of the failing addresses; false when one was
// not refused.
bool warm_up_failing_addresses(uint16_t port) {
    std::atomic<unsigned> refused{0};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kFailingAddresses; ++i)
        threads.emplace_back([&, i] {
            ssh_session c = connect_from(port, failing_address(i));
            if (c == nullptr)
                return;
            if (ssh_userauth_password(c, nullptr, "wrong") == SSH_AUTH_DENIED)
                ++refused;
            ssh_disconnect(c);
            ssh_free(c);
        });
    for (std::thread &t : threads)
        t.join();
    return refused == kFailingAddresses;
}

TEST_F(SshLoad, ConcurrentSessionsAndFaultClientsLeaveTheHostAsItWas) {
    const Scale scale;
    const Clock::time_point started = Clock::now();
    LoadHost host;
    std::vector<std::string> args{"--no-console", "--ssh", "0", "--host-key", dir.file("host_key"),
                                  "--authorized-keys", dir.file("keys"), "--password-file",
                                  dir.file("pw"), "--simulator", "--logo", "/dev/null",
                                  "--max-sessions", std::to_string(scale.bound()),
                                  // The library's own bytes: no pager on the
                                  // sessions' terminals (24 rows) for the long
                                  // listings, as in the telnet load test.
                                  "--plain"};
    for (const std::string &a : prelogin_room(scale.bound()))
        args.push_back(a);
    ASSERT_TRUE(host.start(args, "vx-cli-host: ssh on port "));
    const uint16_t port = host.port();

    References ref;
    {
        std::string why;
        ASSERT_TRUE(take_references<SshConn>(port, ref, why)) << why;
    }
    // Sessions end a little after their clients: the host is quiet when it
    // has its descriptors and threads of a host without sessions.
    long idle_fds = -1;
    long idle_threads = -1;
    auto settle = [&](milliseconds limit) { return host.settle(idle_fds, idle_threads, limit); };
    {
        Clock::time_point deadline = Clock::now() + 20000ms;
        long fds = host.fds();
        long threads = host.threads();
        // At least 0.5 s without a change.
        for (Clock::time_point calm = Clock::now(); Clock::now() - calm < 500ms;) {
            std::this_thread::sleep_for(50ms);
            if (host.fds() != fds || host.threads() != threads) {
                fds = host.fds();
                threads = host.threads();
                calm = Clock::now();
            }
            ASSERT_LT(Clock::now(), deadline);
        }
        idle_fds = fds;
        idle_threads = threads;
    }

    auto run_sessions = [&](unsigned first_round, unsigned rounds, bool with_setup,
                            std::atomic<uint64_t> &answered, std::atomic<uint64_t> &expected,
                            Live &live, std::vector<std::string> &errors) {
        errors = on_threads(scale.sessions, [&](unsigned s, std::string &why) {
            std::vector<Step> steps = session_steps(s, first_round, rounds, with_setup, ref);
            expected += steps.size();
            SshConn c(port, s % 4 == 0 ? SshConn::Login::password : SshConn::Login::key);
            if (!run_steps(c, steps, answered, live, why))
                return false;
            // One in eight also runs a script that reads back its value of
            // the last round that set voq_id 0 (rounds set k = round % 4).
            unsigned last = first_round + rounds - 1;
            while (last % 4 != 0 && last > first_round)
                --last;
            return s % 8 != 0 || last % 4 != 0 || run_exec(port, s, last, why);
        });
    };
    // Exactly the bound is admitted: all at once, and one more is told
    // that there are too many.
    auto fill_bound = [&](const char *when) {
        fill_the_bound<SshConn>(port, scale.bound(), when, [&](const char *at) {
            int fd = vx_test::loopback_connect(port);
            Reader extra(fd);
            EXPECT_TRUE(extra.until_end(kAnswerLimit)) << at;
            EXPECT_EQ(extra.got(), kTooMany) << at << ", one beyond the bound";
            ::close(fd);
        });
    };

    // The warm-up: every session at once for one round, then the bound
    // filled, so that the simulator holds every instance the load uses and
    // the allocators have their arenas before the figures are taken.
    const Clock::time_point warm_start = Clock::now();
    {
        std::atomic<uint64_t> answered{0};
        std::atomic<uint64_t> expected{0};
        Live live;
        std::vector<std::string> errors;
        run_sessions(0, 1, true, answered, expected, live, errors);
        ASSERT_TRUE(errors.empty()) << "warm-up: " << errors.front();
    }
    // Every fault once, so that what their paths make once for good (in
    // libssh and its crypto library) is there before the figures too.
    for (Fault kind : kCycle) {
        std::string why;
        ASSERT_TRUE(run_fault(kind, port, why))
            << "warm-up: " << kFaultNames[static_cast<std::size_t>(kind)] << ": " << why;
    }
    ASSERT_TRUE(warm_up_failing_addresses(port));
    ASSERT_TRUE(settle(20000ms));
    fill_bound("before the load");
    ASSERT_TRUE(settle(20000ms));
    const double warm_seconds = seconds_since(warm_start);
    const Figures before = host.figures();
    ASSERT_GE(before.heap, 0) << "the host does not tell its heap (SIGUSR2)";

    // --- The load, with the fault clients beside it.
    const Clock::time_point load_start = Clock::now();
    std::atomic<bool> load_running{true};
    std::atomic<unsigned> injected[kFaultKinds] = {};
    std::mutex faults_mutex;
    std::vector<std::string> fault_errors;
    auto fault_failed = [&](Fault kind, const std::string &why) {
        std::lock_guard<std::mutex> lock(faults_mutex);
        fault_errors.push_back(std::string(kFaultNames[static_cast<std::size_t>(kind)]) + ": " +
                               why);
    };

    // Clients that never read: their sessions must end by the host's send
    // timeout while they stay connected.
    Gate release;
    std::vector<std::thread> never_readers;
    for (unsigned i = 0; i < scale.never_readers; ++i) {
        never_readers.emplace_back([&] {
            SshConn c(port);
            std::string why;
            if (!to_cls(c, why) || !c.send(flood_of_lists(), why)) {
                fault_failed(Fault::never_read, why);
                return;
            }
            injected[static_cast<std::size_t>(Fault::never_read)]++;
            release.wait();
            c.vanish();
        });
    }
    std::vector<std::thread> fault_clients;
    for (unsigned f = 0; f < scale.fault_clients; ++f) {
        fault_clients.emplace_back([&, f] {
            for (unsigned cycle = 0; cycle < 10 && (cycle == 0 || load_running); ++cycle) {
                for (std::size_t i = 0; i < std::size(kCycle); ++i) {
                    Fault kind = kCycle[(i + f) % std::size(kCycle)];
                    injected[static_cast<std::size_t>(kind)]++;
                    std::string why;
                    if (!run_fault(kind, port, why))
                        fault_failed(kind, why);
                }
            }
        });
    }

    FloodClient flood(port, host.pid());
    flood.start();

    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> expected{0};
    Live live;
    std::vector<std::string> errors;
    run_sessions(1, scale.rounds, false, answered, expected, live, errors);
    const double load_seconds = seconds_since(load_start);
    load_running = false;
    flood.stop();
    EXPECT_FALSE(flood.failed()) << flood.why();
    for (std::thread &t : fault_clients)
        t.join();
    for (const std::string &e : errors)
        ADD_FAILURE() << e;
    for (const std::string &e : fault_errors)
        ADD_FAILURE() << e;

    const Clock::time_point wait_start = Clock::now();
    const bool never_readers_closed = settle(60000ms);
    const double never_read_wait = seconds_since(wait_start);
    EXPECT_TRUE(never_readers_closed)
        << "the host still has " << host.fds() << " descriptors, " << idle_fds
        << " with no session: sessions of clients that never read are not ended";
    release.open();
    for (std::thread &t : never_readers)
        t.join();

    // --- The flood alone, then a new session served in full, and the
    // bound again.
    FloodAlone alone;
    {
        std::string why;
        EXPECT_TRUE(flood_alone(port, host.pid(), alone, why)) << why;
    }
    {
        SshConn c(port, SshConn::Login::password);
        std::string why;
        EXPECT_TRUE(one_more_session(c, 2 + scale.rounds, ref, why))
            << "a session after the load: " << why;
    }
    EXPECT_TRUE(settle(20000ms));
    fill_bound("after the load");
    EXPECT_TRUE(settle(20000ms));
    const Figures after = host.figures();

    // The heap may differ by what the long-lived threads' caches hold (as
    // in the telnet load test); a leak of a block per connection (several
    // hundred of them) or per command passes 8 KiB.
    constexpr long long kHeapTolerance = 8 * 1024;
    unsigned faults_total = 0;
    for (auto &n : injected)
        faults_total += n.load();
    std::printf("ssh load: %u sessions x %u rounds (%u at once at the most, 1 in 4 by password, "
                "1 in 8 with an exec script), %llu commands answered whole and in order "
                "(warm-up %.1f s, load %.1f s)\n",
                scale.sessions, scale.rounds, live.peak.load(),
                static_cast<unsigned long long>(answered.load()), warm_seconds, load_seconds);
    std::printf("ssh load: %u faults injected by %u fault clients and %u never-readers:\n",
                faults_total, scale.fault_clients, scale.never_readers);
    for (std::size_t i = 0; i < kFaultKinds; ++i)
        std::printf("ssh load:   %-24s %u\n", kFaultNames[i], injected[i].load());
    std::printf("ssh load: the flooding client wrote %.1f MiB in %.1f s beside the load, then "
                "%.1f MiB in %.1f s alone; the host's VmRSS went from %s to %s at the most "
                "(%+.1f MiB, at most %+.1f)\n",
                static_cast<double>(flood.written()) / (1024.0 * 1024.0), flood.seconds(),
                static_cast<double>(alone.written) / (1024.0 * 1024.0), alone.seconds,
                kb(alone.rss_before_kb).c_str(), kb(alone.peak_rss_kb).c_str(),
                static_cast<double>(alone.peak_rss_kb - alone.rss_before_kb) / 1024.0,
                static_cast<double>(kFloodGrowthMaxKb) / 1024.0);
    std::printf("ssh load: the never-readers' sessions ended %.1f s after the load\n",
                never_read_wait);
    std::printf("ssh load: bound of %u sessions held before and after\n", scale.bound());
    std::printf("ssh load: descriptors %ld before, %ld after; threads %ld before, %ld after\n",
                before.fds, after.fds, before.threads, after.threads);
    std::printf("ssh load: VmRSS %s before, %s after; heap in use %lld bytes before, %lld after "
                "(%+lld, tolerance %lld)\n",
                kb(before.rss_kb).c_str(), kb(after.rss_kb).c_str(), before.heap, after.heap,
                after.heap - before.heap, kHeapTolerance);
    std::printf("ssh load: %.1f s in all\n", seconds_since(started));

    EXPECT_EQ(answered.load(), expected.load()) << "answers missing";
    EXPECT_GT(alone.rss_before_kb, 0);
    EXPECT_GT(alone.peak_rss_kb, 0);
    EXPECT_LT(alone.peak_rss_kb - alone.rss_before_kb, kFloodGrowthMaxKb);
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
    ASSERT_GE(after.heap, 0);
    EXPECT_LE(after.heap - before.heap, kHeapTolerance);
    int status = host.stop();
    EXPECT_EQ(status, 0) << host.err();
    if (testing::Test::HasFailure()) {
        // The host's notices, without the thousands of logins.
        std::string notices;
        std::istringstream lines(host.out());
        for (std::string l; std::getline(lines, l);)
            if (l.find("logged in") == std::string::npos)
                notices += l + "\n";
        std::printf("ssh load: the host's notices:\n%s", notices.c_str());
    }
}

// Pre-login attackers beside sessions: 256 sockets rotating over 249
// other addresses that never log in (silent, stopping after half the key
// exchange, trickling), renewed should the host drop them, while the sessions
// run their rounds: every answer must arrive whole, and the host must be
// back to its descriptors and threads once the attackers are gone.  (The
// heap is only reported here: the attackers' hundreds of short-lived
// threads leave the allocator's caches of the long-lived ones in a state
// that differs by some KB from run to run.)
TEST_F(SshLoad, PreLoginAttackersBesideTheSessionsLeaveTheHostAsItWas) {
    const Scale scale;
    LoadHost host;
    std::vector<std::string> args{"--no-console", "--ssh", "0", "--host-key", dir.file("host_key"),
                                  "--authorized-keys", dir.file("keys"), "--password-file",
                                  dir.file("pw"), "--simulator", "--logo", "/dev/null",
                                  "--max-sessions", std::to_string(scale.bound()), "--plain"};
    for (const std::string &a : prelogin_room(scale.bound()))
        args.push_back(a);
    ASSERT_TRUE(host.start(args, "vx-cli-host: ssh on port "));
    const uint16_t port = host.port();
    References ref;
    {
        std::string why;
        ASSERT_TRUE(take_references<SshConn>(port, ref, why)) << why;
    }
    long idle_fds = -1;
    long idle_threads = -1;
    {
        // The host with no session: at least 0.5 s without a change.
        Clock::time_point deadline = Clock::now() + 20000ms;
        idle_fds = host.fds();
        idle_threads = host.threads();
        for (Clock::time_point calm = Clock::now(); Clock::now() - calm < 500ms;) {
            std::this_thread::sleep_for(50ms);
            if (host.fds() != idle_fds || host.threads() != idle_threads) {
                idle_fds = host.fds();
                idle_threads = host.threads();
                calm = Clock::now();
            }
            ASSERT_LT(Clock::now(), deadline);
        }
    }
    const Figures before = host.figures();

    unsigned attacker_connects = 0;
    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> expected{0};
    Live live;
    std::vector<std::string> errors;
    {
        vx_test::Squatters attackers(port, vx_test::Squatters::Transport::ssh, kPreloginAttackers,
                                     kPreloginAddresses);
        std::this_thread::sleep_for(1500ms); // all in place
        errors = on_threads(scale.sessions, [&](unsigned s, std::string &why) {
            std::vector<Step> steps = session_steps(s, 0, 2, true, ref);
            expected += steps.size();
            SshConn c(port, s % 4 == 0 ? SshConn::Login::password : SshConn::Login::key);
            return run_steps(c, steps, answered, live, why);
        });
        attacker_connects = attackers.renewed();
    }
    for (const std::string &e : errors)
        ADD_FAILURE() << e;
    EXPECT_EQ(answered.load(), expected.load()) << "answers missing";
    EXPECT_GE(attacker_connects, kPreloginAttackers);
    EXPECT_TRUE(host.settle(idle_fds, idle_threads, 30000ms))
        << "the host still has " << host.fds() << " descriptors and " << host.threads()
        << " threads, " << idle_fds << " and " << idle_threads << " with no session";
    const Figures after = host.figures();
    std::printf("ssh load: %u sessions x 2 rounds beside %u pre-login attackers over %u "
                "addresses (%u connections): %llu commands answered whole and in order\n",
                scale.sessions, kPreloginAttackers, kPreloginAddresses, attacker_connects,
                static_cast<unsigned long long>(answered.load()));
    std::printf("ssh load: descriptors %ld before, %ld after; threads %ld before, %ld after; "
                "heap in use %lld bytes before, %lld after\n",
                before.fds, after.fds, before.threads, after.threads, before.heap, after.heap);
    EXPECT_EQ(host.stop(), 0) << host.err();
}

} // namespace
