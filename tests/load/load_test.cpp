// Load and faults against vx-cli-host over loopback telnet.
//
// Many sessions run a few hundred commands each at the same time (mode
// changes, ? help, Tab, catalogue commands answered by the chip simulator,
// register writes read back), and every byte of every answer is checked:
// the echo, the output, the next prompt, nothing more.  Each session sets
// and reads back instances and registers of its own with values of its own,
// so that answers mixed between sessions would be seen.  Meanwhile fault
// clients go away during the negotiation, in the middle of a line and of a
// long output, send 10 KB lines, runs of IAC bytes and random binary, and
// some never read what they asked for.  Afterwards the host must serve a
// new session, hold exactly its bound of sessions again, and be back to its
// descriptors, threads and memory of before.
//
// Scale (environment): VX_LOAD_SESSIONS (64), VX_LOAD_ROUNDS (13, about 23
// commands each), VX_LOAD_FAULT_CLIENTS (6 clients running the fault kinds
// in turn), VX_LOAD_NEVER_READERS (4), VX_LOAD_SEED (1).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host_process.hpp"
#include "load/load_common.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using vx_test::Clock;
using vx_test::Host;
using vx_test::Reader;

using namespace vx_load;

const std::string kNego("\xFF\xFB\x03\xFF\xFB\x01\xFF\xFD\x03\xFF\xFD\x01", 12);

struct Scale {
    // At most 160 + 4 * 16 + 16 + 4 = 244 sessions: the host's bound can be
    // 256 at most.
    unsigned sessions = env_number("VX_LOAD_SESSIONS", 64, 1, 160);
    unsigned rounds = env_number("VX_LOAD_ROUNDS", 13, 1, 1000);
    unsigned fault_clients = env_number("VX_LOAD_FAULT_CLIENTS", 6, 0, 16);
    unsigned never_readers = env_number("VX_LOAD_NEVER_READERS", 4, 0, 16);
    unsigned seed = env_number("VX_LOAD_SEED", 1, 0, 0xFFFFFFFFu);
    // Room for fault clients whose last connection the host is still
    // closing, the never-readers and the checks: no connection of the test
    // may be refused while the bound is not what is being tested.
    unsigned bound() const { return sessions + 4 * fault_clients + never_readers + 4; }
};

// --- A telnet client ---------------------------------------------------------------

class Conn {
  public:
    // `rcvbuf` > 0: a receive buffer that small, set before the connection.
    // Not connected (-1): every read waits out its limit and fails.
    explicit Conn(uint16_t port, int rcvbuf = 0)
        : fd_(vx_test::loopback_connect(port, rcvbuf)), reader_(std::make_unique<Reader>(fd_)) {}
    ~Conn() { close(); }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;

    bool connected() const { return fd_ >= 0; }
    Reader &r() { return *reader_; }

    // Sends all the bytes; false with `why` when the connection fails.
    bool send(std::string_view bytes, std::string &why) {
        std::string_view left = bytes;
        while (!left.empty()) {
            ssize_t n = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                why =
                    "\"" + shown(bytes, 60) + "\": the send failed (" + std::strerror(errno) + ")";
                return false;
            }
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // The negotiation, then at once the root prompt (the banner is empty),
    // exactly.
    bool greet(std::string &why) {
        if (!connected()) {
            why = "cannot connect";
            return false;
        }
        return expect(kNego + kRoot, why, "the greeting");
    }

    // Exactly `want` next (and nothing else so far is left over).
    bool expect(const std::string &want, std::string &why, std::string_view what) {
        return expect_bytes(r(), want, why, what, "the connection ended");
    }

    // Sends, then exactly `want`.
    bool exchange(std::string_view bytes, const std::string &want, std::string &why) {
        return send(bytes, why) && expect(want, why, "\"" + shown(bytes, 60) + "\"");
    }

    // The connection's end next, with nothing before it.
    bool expect_end(std::string &why) {
        if (!r().until_end(kAnswerLimit)) {
            why = "the connection did not end";
            return false;
        }
        if (!r().got().empty()) {
            why = "bytes before the end: \"" + shown(r().got()) + "\"";
            return false;
        }
        return true;
    }

    // Closes with a reset instead of the orderly end.
    void reset() {
        if (fd_ < 0)
            return;
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        close();
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    void half_close() { ::shutdown(fd_, SHUT_WR); }

  private:
    int fd_ = -1;
    std::unique_ptr<Reader> reader_;
};


// --- Fault clients ------------------------------------------------------------------------

enum class Fault {
    nego_close,           // closes before reading anything
    nego_reset,           // reads part of the negotiation, then resets
    nego_typeahead,       // types during the negotiation: the keys are dropped
    mid_line_close,       // half a command typed, then closes
    mid_line_reset,       // half a command typed, then resets
    mid_output_reset,     // resets while "list" in l3_cls is coming
    mid_output_halfclose, // stops sending while "list" comes, reads it all
    long_line,            // a line of 10 KB
    iac_run,              // a line of 4 KB of IAC bytes
    random_keys,          // 4 KB of random bytes without Enter
    random_lines,         // 4 KB of random bytes with Enter among them
    never_read,           // asks for long output and never reads it
};
constexpr Fault kCycle[] = {
    Fault::nego_close,           Fault::nego_reset,     Fault::nego_typeahead,
    Fault::mid_line_close,       Fault::mid_line_reset, Fault::mid_output_reset,
    Fault::mid_output_halfclose, Fault::long_line,      Fault::iac_run,
    Fault::random_keys,          Fault::random_lines};
constexpr std::size_t kFaultKinds = static_cast<std::size_t>(Fault::never_read) + 1;
const char *const kFaultNames[kFaultKinds] = {
    "disconnect in negotiation", "reset in negotiation", "keys typed in negotiation",
    "disconnect mid-line",       "reset mid-line",       "reset mid-output",
    "half-close mid-output",     "10 KB line",           "4 KB IAC run",
    "4 KB random keys",          "4 KB random lines",    "never reads"};

// A register no session writes, read to see that a session still answers.
const Step kMarker = line("reg_op read 0xf3000000", "\r\nf3000000: 00000000 \r\n", kConfig);

bool to_config(Conn &c, std::string &why) {
    return c.greet(why) && c.exchange("enable\r", "enable\r\n" + kEnable, why) &&
           c.exchange("config\r", "config\r\n" + kConfig, why);
}

bool to_cls(Conn &c, std::string &why) {
    return to_config(c, why) && c.exchange("aal\r", "aal\r\n" + kAal, why) &&
           c.exchange("l3_cls\r", "l3_cls\r\n" + kCls, why);
}

// The marker, then "logout" and the end.
bool still_answers(Conn &c, std::string &why) {
    return c.exchange(kMarker.send, kMarker.want, why) &&
           c.exchange("end\r", "end\r\n" + kRoot, why) &&
           c.exchange("logout\r", "logout\r\n", why) && c.expect_end(why);
}

// A line too long for the editor, then Enter: the first 512 bytes are
// echoed, the keys after them ring the bell once for each block of input
// the session read (once at least, once a key at most), and the line is
// unknown.
bool overlong_exchange(Conn &c, const std::string &typed, std::string &why) {
    if (!c.send(typed + "\r", why) ||
        !c.expect(typed.substr(0, kLineMax) + "\a", why, "the echo of a long line"))
        return false;
    std::size_t bells = 1;
    while (c.r().at_least(1, kAnswerLimit) && c.r().got()[0] == '\a') {
        c.r().take(1);
        ++bells;
    }
    if (bells > typed.size() - kLineMax) {
        why = "a long line: " + std::to_string(bells) + " bells for " +
              std::to_string(typed.size() - kLineMax) + " keys beyond the line's end";
        return false;
    }
    return c.expect("\r\n" + std::string(kConfig.size(), ' ') +
                        "^\r\n  !Command not found\r\n\r\n\a" + kConfig,
                    why, "the answer to a long line");
}

std::string random_bytes(std::mt19937 &rng, std::size_t n, bool with_enter) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out;
    while (out.size() < n) {
        int c = byte(rng);
        if (c == '\r' && !with_enter)
            continue;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

bool run_fault(Fault kind, uint16_t port, std::mt19937 &rng, const References &ref,
               std::string &why) {
    switch (kind) {
    case Fault::nego_close: {
        Conn c(port);
        if (!c.connected())
            why = "cannot connect";
        return c.connected();
    }
    case Fault::nego_reset: {
        Conn c(port);
        if (!c.expect(kNego.substr(0, 5), why, "the negotiation"))
            return false;
        c.reset();
        return true;
    }
    case Fault::nego_typeahead: {
        Conn c(port);
        // Typed at once: lost in the negotiation's drain, the session starts
        // at the root prompt with an empty line.
        return c.send("enable\rconfig\r", why) && c.greet(why) &&
               c.exchange("enable\r", "enable\r\n" + kEnable, why) &&
               c.exchange("logout\r", "logout\r\n", why) && c.expect_end(why);
    }
    case Fault::mid_line_close:
    case Fault::mid_line_reset: {
        Conn c(port);
        if (!to_config(c, why) ||
            !c.exchange("aal\rl3_tm\r", "aal\r\n" + kAal + "l3_tm\r\n" + kTm, why) ||
            !c.exchange("show voq_dr", "show voq_dr", why))
            return false;
        if (kind == Fault::mid_line_reset)
            c.reset();
        return true;
    }
    case Fault::mid_output_reset:
    case Fault::mid_output_halfclose: {
        // Exactly the first bytes of the listing, then the client goes
        // (reset), or says no more (half-close): then the listing still
        // comes whole, and the session sees the end of its input and
        // closes.
        const bool reset = kind == Fault::mid_output_reset;
        const std::size_t first = reset ? 8192 : 4096;
        Conn c(port);
        if (!to_cls(c, why) || !c.send("list\r", why) ||
            !c.expect(ref.cls_list.substr(0, first), why, "the start of \"list\""))
            return false;
        if (reset) {
            c.reset();
            return true;
        }
        c.half_close();
        return c.expect(ref.cls_list.substr(first), why, "the rest of \"list\"") &&
               c.expect_end(why);
    }
    case Fault::long_line: {
        Conn c(port);
        std::string typed(10240, 'x');
        return to_config(c, why) && overlong_exchange(c, typed, why) && still_answers(c, why);
    }
    case Fault::iac_run: {
        Conn c(port);
        std::string typed(4096, '\xFF');
        return to_config(c, why) && overlong_exchange(c, typed, why) && still_answers(c, why);
    }
    case Fault::random_keys: {
        Conn c(port);
        if (!to_config(c, why) || !c.send(random_bytes(rng, 4096, false), why))
            return false;
        // No Enter, so no command ran and the node is the same.  Ctrl-C
        // three times: one at least cancels the line, whatever escape
        // sequence the random bytes left half typed; the marker's answer
        // is then the last thing the session says.
        if (!c.send("\x03\x03\x03" + kMarker.send, why))
            return false;
        if (read_through(c, kMarker.want).empty()) {
            why = "no answer to the marker after random keys: \"" + shown(c.r().got()) + "\"";
            return false;
        }
        return c.exchange("end\r", "end\r\n" + kRoot, why) &&
               c.exchange("logout\r", "logout\r\n", why) && c.expect_end(why);
    }
    case Fault::random_lines: {
        Conn c(port);
        if (!to_config(c, why) || !c.send(random_bytes(rng, 4096, true), why))
            return false;
        // Random lines run whatever they happen to be; the session answers
        // something, and the connection then goes.
        if (!c.r().at_least(1, kAnswerLimit)) {
            why = "no answer at all to random lines";
            return false;
        }
        c.reset();
        return true;
    }
    case Fault::never_read:
        break;
    }
    why = "not a fault of the cycle";
    return false;
}

struct FaultCounts {
    std::atomic<unsigned> injected[kFaultKinds] = {};
    std::mutex mutex;
    std::vector<std::string> failures;

    void fail(const std::string &what) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(what);
    }
    unsigned total() const {
        unsigned n = 0;
        for (const auto &i : injected)
            n += i.load();
        return n;
    }
};

// --- The test ------------------------------------------------------------------------------

std::string kb(long v) {
    return v < 0 ? "?" : std::to_string(v) + " kB";
}

TEST(Load, ConcurrentSessionsAndFaultClientsLeaveTheHostAsItWas) {
    std::signal(SIGPIPE, SIG_IGN);
    const Scale scale;
    const Clock::time_point started = Clock::now();
    auto seconds_since = [](Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    };

    LoadHost host;
    ASSERT_TRUE(host.start(scale.bound())) << host.err();
    const uint16_t port = host.port();
    // Nothing connected yet: the descriptors and threads the host keeps.
    const long idle_fds = host.fds();
    const long idle_threads = host.threads();
    ASSERT_GT(idle_fds, 0);
    ASSERT_GT(idle_threads, 0);

    References ref;
    {
        std::string why;
        ASSERT_TRUE(take_references<Conn>(port, ref, why)) << why;
    }

    // Every session at once, each on a thread of the test: `rounds` rounds
    // from `first_round` on, after the warm-up's setup when asked.
    auto run_sessions = [&](unsigned first_round, unsigned rounds, bool with_setup,
                            std::atomic<uint64_t> &answered, std::atomic<uint64_t> &expected,
                            Live &live, std::vector<std::string> &errors) {
        errors = on_threads(scale.sessions, [&](unsigned s, std::string &why) {
            std::vector<Step> steps = session_steps(s, first_round, rounds, with_setup, ref);
            expected += steps.size();
            Conn c(port);
            return run_steps(c, steps, answered, live, why);
        });
    };
    // One connection that logs out at once: the host joins the threads of
    // the sessions that have ended when it admits a connection, so figures
    // taken after it do not count them.
    auto probe = [&](std::string &why) {
        Conn c(port);
        return c.greet(why) && c.exchange("logout\r", "logout\r\n", why) && c.expect_end(why);
    };
    auto settle = [&](milliseconds limit) { return host.settle(idle_fds, idle_threads, limit); };
    auto quiet = [&](const char *when) {
        EXPECT_TRUE(settle(20000ms)) << when << ": the host still has " << host.fds()
                                     << " descriptors and " << host.threads() << " threads, "
                                     << idle_fds << " and " << idle_threads << " with no session";
        std::string why;
        EXPECT_TRUE(probe(why)) << when << ": " << why;
        EXPECT_TRUE(settle(20000ms)) << when;
    };
    // Exactly the bound of sessions is admitted: all at once, and one more
    // is told that there are too many.
    auto fill_bound = [&](const char *when) {
        fill_the_bound<Conn>(port, scale.bound(), when, [&](const char *at) {
            Conn extra(port);
            EXPECT_TRUE(extra.connected()) << at;
            EXPECT_TRUE(extra.r().until_end(kAnswerLimit)) << at;
            EXPECT_EQ(extra.r().got(), kTooMany) << at << ", one beyond the bound";
        });
    };

    // The warm-up: every session at once for one round, then the bound
    // filled.  The simulator's store then holds every instance the load
    // uses, the indexes of the nodes are built, and the allocator has its
    // arenas for that many threads, before the figures are taken.
    const Clock::time_point warm_start = Clock::now();
    {
        std::atomic<uint64_t> answered{0};
        std::atomic<uint64_t> expected{0};
        Live live;
        std::vector<std::string> errors;
        run_sessions(0, 1, true, answered, expected, live, errors);
        ASSERT_TRUE(errors.empty()) << "warm-up: " << errors.front();
    }
    ASSERT_TRUE(settle(20000ms));
    fill_bound("before the load");
    quiet("after the warm-up");
    const double warm_seconds = seconds_since(warm_start);
    const Figures before = host.figures();
    ASSERT_GE(before.heap, 0) << "the host does not tell its heap (SIGUSR2)";

    // --- The load, with the fault clients beside it.
    const Clock::time_point load_start = Clock::now();
    std::atomic<bool> load_running{true};
    FaultCounts faults;

    // Clients that never read: each asks for far more than the socket
    // buffers hold, so the host's writes to it block until the host's send
    // timeout gives up on them.  They stay connected until told.
    Gate release;
    std::vector<std::thread> never_readers;
    for (unsigned i = 0; i < scale.never_readers; ++i) {
        never_readers.emplace_back([&] {
            Conn c(port, 4096);
            std::string why;
            std::string flood;
            for (int n = 0; n < 200; ++n)
                flood += "list\r";
            if (!to_cls(c, why) || !c.send(flood, why)) {
                faults.fail(std::string(kFaultNames[static_cast<std::size_t>(Fault::never_read)]) +
                            ": " + why);
                return;
            }
            faults.injected[static_cast<std::size_t>(Fault::never_read)]++;
            release.wait();
            c.reset();
        });
    }

    std::vector<std::thread> fault_clients;
    for (unsigned f = 0; f < scale.fault_clients; ++f) {
        fault_clients.emplace_back([&, f] {
            std::mt19937 rng(scale.seed * 7919u + f);
            // At least one whole cycle, then on while the load runs; at most
            // 20 cycles.
            for (unsigned cycle = 0; cycle < 20 && (cycle == 0 || load_running); ++cycle) {
                for (std::size_t i = 0; i < std::size(kCycle); ++i) {
                    Fault kind = kCycle[(i + f) % std::size(kCycle)];
                    std::string why;
                    faults.injected[static_cast<std::size_t>(kind)]++;
                    if (!run_fault(kind, port, rng, ref, why))
                        faults.fail(std::string(kFaultNames[static_cast<std::size_t>(kind)]) +
                                    ": " + why);
                }
            }
        });
    }

    std::atomic<uint64_t> answered{0};
    std::atomic<uint64_t> expected{0};
    Live live;
    std::vector<std::string> errors;
    run_sessions(4, scale.rounds, false, answered, expected, live, errors);
    const double load_seconds = seconds_since(load_start);
    load_running = false;
    for (std::thread &t : fault_clients)
        t.join();
    const double faults_seconds = seconds_since(load_start);

    for (const std::string &e : errors)
        ADD_FAILURE() << e;
    for (const std::string &e : faults.failures)
        ADD_FAILURE() << e;

    // The never-readers are still connected and still not reading: their
    // sessions must have been ended by the host's send timeout all the same.
    const Clock::time_point wait_start = Clock::now();
    const bool never_readers_closed = settle(60000ms);
    const double never_read_wait = seconds_since(wait_start);
    EXPECT_TRUE(never_readers_closed)
        << "clients that never read still hold " << (host.fds() - idle_fds) / 2
        << " sessions: the host's writes to them never give up";
    release.open();
    for (std::thread &t : never_readers)
        t.join();

    // --- Afterwards: a new session is served in full, and exactly the bound
    // of sessions is admitted again.
    {
        Conn c(port);
        std::string why;
        EXPECT_TRUE(one_more_session(c, 4 + scale.rounds, ref, why))
            << "a session after the load: " << why;
    }
    EXPECT_TRUE(settle(20000ms));
    fill_bound("after the load");
    quiet("after the load");
    const Figures after = host.figures();
    const double total_seconds = seconds_since(started);

    // What may differ after the load without anything having leaked:
    // - the heap in use: the caches of the host's long-lived threads
    //   (glibc's tcache of the accepting, timer and main threads holds a few
    //   freed chunks).  8 KiB: a leak of one small block per connection of
    //   the test (about 250 of them) or per command passes it.
    // - the resident set: glibc gives each thread an arena (up to 8 per
    //   core) and keeps the top of every arena resident, which malloc_trim
    //   does not take back; how far each grew depends on which sessions
    //   ran on it.  16 MiB.
    // - the mappings: a few arenas more or less.
    // Under a sanitizer, its allocator holds freed memory in quarantine and
    // maps its regions as it goes: the resident set and the mappings are
    // only reported, and the heap in use is the sanitizer's own count.
    // Under an emulator (a cross-build), the resident set and the mappings
    // are the emulator's, whose cache of translated code grows with the
    // load: only reported too; the host's own heap count still holds.
    constexpr long long kHeapTolerance = 8 * 1024;
    constexpr long kRssToleranceKb = 16 * 1024;
    constexpr long kMappingsTolerance = 4;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VX_HOST_EMULATOR)
    constexpr bool kCheckResident = false;
#else
    constexpr bool kCheckResident = true;
#endif

    unsigned faults_total = faults.total();
    std::printf("load: %u sessions x %u rounds (%u at once at the most), %llu commands answered "
                "whole and in order (warm-up %.1f s, load %.1f s, fault clients until %.1f s)\n",
                scale.sessions, scale.rounds, live.peak.load(),
                static_cast<unsigned long long>(answered.load()), warm_seconds, load_seconds,
                faults_seconds);
    std::printf("load: %u faults injected by %u fault clients and %u never-readers (seed %u):\n",
                faults_total, scale.fault_clients, scale.never_readers, scale.seed);
    for (std::size_t i = 0; i < kFaultKinds; ++i)
        std::printf("load:   %-28s %u\n", kFaultNames[i], faults.injected[i].load());
    std::printf("load: the never-readers' sessions ended %.1f s after the load, while they were "
                "still connected\n",
                never_read_wait);
    std::printf("load: bound of %u sessions held before and after\n", scale.bound());
    std::printf("load: descriptors %ld before, %ld after; threads %ld before, %ld after\n",
                before.fds, after.fds, before.threads, after.threads);
    const std::string resident_check =
        kCheckResident ? "tolerance " + kb(kRssToleranceKb) : std::string("not checked");
    std::printf("load: VmRSS %s before, %s after (%s); anonymous %s before, %s after; "
                "mappings %ld before, %ld after\n",
                kb(before.rss_kb).c_str(), kb(after.rss_kb).c_str(), resident_check.c_str(),
                kb(before.anon_kb).c_str(), kb(after.anon_kb).c_str(), before.mappings,
                after.mappings);
    std::printf("load: heap in use %lld bytes before, %lld after (%+lld, tolerance %lld)\n",
                before.heap, after.heap, after.heap - before.heap, kHeapTolerance);
    std::printf("load: %.1f s in all\n", total_seconds);

    EXPECT_EQ(answered.load(), expected.load()) << "answers missing";
    EXPECT_TRUE(errors.empty()) << errors.size() << " sessions failed";
    EXPECT_EQ(after.fds, before.fds);
    EXPECT_EQ(after.threads, before.threads);
    ASSERT_GE(after.heap, 0);
    EXPECT_LE(after.heap - before.heap, kHeapTolerance);
    if (kCheckResident) {
        EXPECT_LE(after.rss_kb - before.rss_kb, kRssToleranceKb);
        EXPECT_LE(std::abs(after.mappings - before.mappings), kMappingsTolerance);
    }

    // The host ends cleanly (with the sanitizers: no leak, no race).
    int status = host.stop();
    EXPECT_EQ(status, 0) << host.err();
}

} // namespace
