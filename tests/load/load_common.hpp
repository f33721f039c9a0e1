// What the load tests share, whatever the transport: the prompts, the text
// helpers, the host and its figures, and the sessions' scripts, every
// answer exact.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host_process.hpp"
#include "support/io.hpp"

namespace vx_load {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using vx_test::Clock;
using vx_test::Host;
using vx_test::Reader;

const std::string kTooMany = "Too many sessions, try again later\r\n";
inline const std::string kRoot = "Valdrex>";
inline const std::string kEnable = "Valdrex#";
inline const std::string kConfig = "Valdrex(config)#";
inline const std::string kAal = "Valdrex(config-aal)#";
inline const std::string kTm = "Valdrex(config-aal-l3_tm)#";
inline const std::string kL2 = "Valdrex(config-aal-ni_l2)#";
inline const std::string kCls = "Valdrex(config-aal-l3_cls)#";
// The most characters a line holds; every key beyond rings the bell.
inline constexpr std::size_t kLineMax = 512;
// Node 25 (l3_cls) has 1,309 commands besides the ones every node has.
inline constexpr std::size_t kClsCommands = 1309;
// The longest wait for one answer: a lost answer shows as this passing.
inline constexpr milliseconds kAnswerLimit = 30000ms;

// --- Scale --------------------------------------------------------------------

inline unsigned env_number(const char *name, unsigned fallback, unsigned low, unsigned high) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char *end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    if (*end != '\0' || n < low || n > high) {
        std::fprintf(stderr, "load: %s=%s is not a number from %u to %u; %u is used\n", name, text,
                     low, high, fallback);
        return fallback;
    }
    return static_cast<unsigned>(n);
}

// --- Text -----------------------------------------------------------------------

inline std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", v);
    return text;
}

// Bytes as a C string literal would show them, cut to `max` characters.
inline std::string shown(std::string_view bytes, std::size_t max = 160) {
    std::string out;
    for (unsigned char c : bytes.substr(0, max)) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        }
    }
    if (bytes.size() > max)
        out += "...(" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// Where two texts first differ, with a little of each from there.
inline std::string difference(const std::string &want, const std::string &got) {
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at])
        ++at;
    std::size_t from = at > 40 ? at - 40 : 0;
    return "at byte " + std::to_string(at) + " of " + std::to_string(want.size()) + ": wanted \"" +
           shown(std::string_view(want).substr(from), 120) + "\", got \"" +
           shown(std::string_view(got).substr(from), 120) + "\"";
}

inline std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// --- The host and its figures ----------------------------------------------------

// The host's own figures from /proc.
struct Figures {
    long fds = -1;
    long threads = -1;
    long rss_kb = -1;
    long anon_kb = -1;   // anonymous memory (heap, stacks) from smaps_rollup
    long mappings = -1;  // lines of /proc/PID/maps
    long long heap = -1; // bytes of heap in use, from the host
};

inline long proc_lines(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        return -1;
    long n = 0;
    std::string line;
    while (std::getline(in, line))
        ++n;
    return n;
}

inline long proc_field_kb(const std::string &path, const std::string &field) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + field.size());
    return -1;
}

// vx-cli-host serving telnet with the simulator, its output read all the
// time (a host whose output pipe is full would stop in its next notice).
class LoadHost {
  public:
    // Telnet without a login, with the session bound.  Every client
    // connects from 127.0.0.1, many at once: connections in their
    // negotiation (which count as waiting to log in) are bounded as the
    // sessions are.  --plain: the sessions' bytes are the library's own,
    // without the window size offer after the negotiation.
    bool start(unsigned bound) {
        return start({"--no-console", "--telnet", "0", "--no-auth", "--simulator", "--logo",
                      "/dev/null", "--max-sessions", std::to_string(bound), "--max-waiting",
                      std::to_string(bound), "--max-waiting-per-address", std::to_string(bound),
                      "--plain"},
                     "vx-cli-host: telnet on port ");
    }
    // With these arguments; the port is the number after `port_head` in
    // the host's output.
    bool start(const std::vector<std::string> &args, const std::string &port_head) {
        if (!host_.start(args) || !host_.out().until(port_head) || !host_.out().until("\n"))
            return false;
        const std::string &out = host_.out().got();
        port_ = static_cast<uint16_t>(
            std::atoi(out.c_str() + out.find(port_head) + port_head.size()));
        if (port_ == 0)
            return false;
        drain_ = std::thread([this] { drain(); });
        return true;
    }
    ~LoadHost() { stop_draining(); }

    uint16_t port() const { return port_; }
    pid_t pid() const { return host_.pid(); }

    // Descriptors and threads now.
    long fds() const { return vx_test::open_descriptors(host_.pid()); }
    long threads() const {
        return proc_field_kb("/proc/" + std::to_string(host_.pid()) + "/status", "Threads:");
    }

    // Waits until the host has exactly `fds` descriptors and `threads`
    // threads (sessions end after their clients have gone); false when the
    // limit passes first.
    bool settle(long fds, long threads, milliseconds limit) const {
        Clock::time_point deadline = Clock::now() + limit;
        while (this->fds() != fds || this->threads() != threads) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    Figures figures() {
        Figures f;
        std::string proc = "/proc/" + std::to_string(host_.pid());
        // The heap first: the host gives its free heap memory back then.
        f.heap = heap();
        f.fds = fds();
        f.threads = threads();
        f.rss_kb = proc_field_kb(proc + "/status", "VmRSS:");
        f.anon_kb = proc_field_kb(proc + "/smaps_rollup", "Anonymous:");
        f.mappings = proc_lines(proc + "/maps");
        return f;
    }

    // The host's heap in use (its answer to SIGUSR2), -1 when it does not
    // come.
    long long heap() {
        const std::string head = "vx-cli-host: heap in use ";
        std::unique_lock<std::mutex> lock(mutex_);
        std::size_t before = count_of(out_, head);
        if (!host_.signal(SIGUSR2))
            return -1;
        if (!changed_.wait_for(lock, 10s, [&] { return count_of(out_, head) > before; }))
            return -1;
        std::size_t at = out_.rfind(head);
        return std::atoll(out_.c_str() + at + head.size());
    }

    // SIGTERM, then the exit status; the output read to its end.
    int stop() {
        host_.signal(SIGTERM);
        int status = host_.wait(milliseconds(30000));
        stop_draining();
        return status;
    }

    std::string err() {
        std::lock_guard<std::mutex> lock(mutex_);
        return err_;
    }
    std::string out() {
        std::lock_guard<std::mutex> lock(mutex_);
        return out_;
    }

  private:
    void drain() {
        Reader &out = host_.out();
        Reader &err = host_.err();
        std::size_t out_seen = 0;
        std::size_t err_seen = 0;
        while (!quit_) {
            bool got = out.at_least(out.got().size() + 1, 10ms);
            if (err.at_least(err.got().size() + 1, 10ms))
                got = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                out_.append(out.got(), out_seen);
                err_.append(err.got(), err_seen);
            }
            out_seen = out.got().size();
            err_seen = err.got().size();
            changed_.notify_all();
            if (!got && out.ended() && err.ended())
                std::this_thread::sleep_for(10ms);
        }
    }
    void stop_draining() {
        quit_ = true;
        if (drain_.joinable())
            drain_.join();
    }

    Host host_;
    uint16_t port_ = 0;
    std::thread drain_;
    std::atomic<bool> quit_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
};

// Exactly `want` next from the reader (a Reader, or any client with its
// at_least, take, got and ended), and nothing of it left unread; false with
// why, naming `what` and where the bytes differ.
template <typename R>
bool expect_bytes(R &r, const std::string &want, std::string &why, std::string_view what,
                  std::string_view ended) {
    if (!r.at_least(want.size(), kAnswerLimit)) {
        why = std::string(what) + ": " +
              (r.ended() ? std::string(ended) : std::string("no whole answer in time")) +
              " after " + std::to_string(r.got().size()) + " of " + std::to_string(want.size()) +
              " bytes; " + difference(want, r.got());
        return false;
    }
    std::string got = r.take(want.size());
    if (got != want) {
        why = std::string(what) + ": " + difference(want, got);
        return false;
    }
    return true;
}

// --- Scripts ---------------------------------------------------------------------------

struct Step {
    std::string send;
    std::string want;
};

// A command line: its echo, its output and the prompt after it.
inline Step line(const std::string &command, const std::string &output, const std::string &prompt) {
    return {command + "\r", command + "\r\n" + output + prompt};
}

// A line the node has no command for, with the mark under its first word.
inline Step unknown(const std::string &command, const std::string &prompt) {
    return line(command, std::string(prompt.size(), ' ') + "^\r\n  !Command not found\r\n\r\n\a",
                prompt);
}

inline Step cancel(const std::string &prompt) {
    return {"\x03", "\r\n" + prompt};
}

// What a session sees for its long answers: taken from one session before
// the load, and the same for every session under it.
struct References {
    std::string tm_show_help; // "show ?" in l3_tm, up to and with the line shown again
    std::string cls_list;     // "list" in l3_cls, up to and with the next prompt
};

// The values a session writes: its own in every round.
inline uint32_t value_of(unsigned session, unsigned round) {
    return ((session + 1u) << 16) | ((round + 1u) & 0xFFFFu);
}
// A window word of the session's own, by address.
inline uint32_t word_of(unsigned session, unsigned k) {
    return 0xf3400000u + session * 0x10u + k * 4u;
}
// The session's instance of NI_HV_PT_PORT_STATIC_CFG (block stride 0x90).
inline uint32_t static_cfg_of(unsigned session) {
    return 0xf3010100u + (session + 1u) * 0x90u;
}

inline Step set_voq(unsigned s, unsigned k, uint32_t v) {
    return line("voq_drop_ena 0 " + std::to_string(s) + " " + std::to_string(k) + " " +
                    std::to_string(v),
                "", kTm);
}

// One round of a session in `round`: from the root prompt back to it.
inline void add_round(std::vector<Step> &steps, unsigned s, unsigned round, const References &ref) {
    const uint32_t v = value_of(s, round);
    const unsigned k = round % 4;
    const std::string S = std::to_string(s);
    const std::string K = std::to_string(k);

    steps.push_back(line("enable", "", kEnable));
    steps.push_back(
        {"con?", "con\r\n  config                      \t- Enter config node\r\n\r\n\r\n" +
                     kEnable + "con"});
    steps.push_back({"fig\r", "fig\r\n" + kConfig});
    steps.push_back(line("aal", "", kAal));
    steps.push_back(line("l3_tm", "", kTm));
    steps.push_back(set_voq(s, k, v));
    steps.push_back(line("show voq_drop_ena 0 " + S + " " + K,
                         "l3_tm_voq_drop_ena: device 0, port_id " + S + ", voq_id " + K +
                             "\r\n  ena = 0x" + hex8(v) + " (" + std::to_string(v) + ")\r\n",
                         kTm));
    if (round % 3 == s % 3) {
        steps.push_back({"show ?", ref.tm_show_help});
        steps.push_back(cancel(kTm));
    }
    steps.push_back(line("exit", "", kAal));
    steps.push_back(line("ni_l2", "", kL2));
    const uint32_t len = 1000 + round;
    steps.push_back(
        line("ni_xge_mac_frame_len 0 max_len " + S + " " + std::to_string(len), "", kL2));
    steps.push_back(line("show ni_xge_mac_frame_len 0 " + S,
                         "ni_xge_mac_frame_len: device 0, port_id " + S +
                             "\r\n  min_len     = 0x00000000 (0)\r\n  max_len     = 0x" +
                             hex8(len) + " (" + std::to_string(len) +
                             ")\r\n  maxlen_mode = 0x00000000 (0)\r\n",
                         kL2));
    const uint32_t word = word_of(s, k);
    steps.push_back(line("reg_op write 0x" + hex8(word) + " 0x" + hex8(v), "", kL2));
    steps.push_back(
        line("reg_op read 0x" + hex8(word), "\r\n" + hex8(word) + ": " + hex8(v) + " \r\n", kL2));
    const uint32_t cfg_value = v ^ 0x5a5a00f0u;
    const std::string cfg_name = "NI_HV_PT_PORT_STATIC_CFG." + std::to_string(s + 1);
    const uint32_t cfg = static_cfg_of(s);
    steps.push_back(line("reg_op write " + cfg_name + " 0x" + hex8(cfg_value), "", kL2));
    steps.push_back(line("reg_op field " + cfg_name + " 7 4",
                         "\r\n" + hex8(cfg) + "[7-4]: " + hex8((cfg_value >> 4) & 0xF) + " \r\n",
                         kL2));
    // Two words: the session's register and the next one, which no one
    // writes.
    steps.push_back(line("reg_op read 0x" + hex8(cfg) + " 2",
                         "\r\n" + hex8(cfg) + ": " + hex8(cfg_value) + " 00000000 \r\n", kL2));
    steps.push_back(unknown("bogus" + std::to_string(round), kL2));
    steps.push_back(line("exit", "", kAal));
    steps.push_back(line("l3_cls", "", kCls));
    if (round % 5 == s % 5)
        steps.push_back({"list\r", ref.cls_list});
    steps.push_back({"show fib_c\t", "show fib_c\r\n" + kCls + "show fib_clean "});
    steps.push_back(cancel(kCls));
    steps.push_back(line("end", "", kRoot));
}

// Before the figures: every instance the session's rounds set, and its
// long answers, so that the simulator's store and the allocator hold all
// the load needs.
inline void add_setup(std::vector<Step> &steps, unsigned s, const References &ref) {
    steps.push_back(line("enable", "", kEnable));
    steps.push_back(line("config", "", kConfig));
    steps.push_back(line("aal", "", kAal));
    steps.push_back(line("l3_tm", "", kTm));
    // Not 0: the simulator keeps no instance that reads 0.
    for (unsigned k = 0; k < 4; ++k)
        steps.push_back(set_voq(s, k, value_of(s, 0)));
    // The long answers too, so that the allocator has had to hold them in
    // every session's thread.
    steps.push_back({"show ?", ref.tm_show_help});
    steps.push_back(cancel(kTm));
    steps.push_back(line("exit", "", kAal));
    steps.push_back(line("l3_cls", "", kCls));
    steps.push_back({"list\r", ref.cls_list});
    steps.push_back(line("end", "", kRoot));
}

inline void add_logout(std::vector<Step> &steps) {
    steps.push_back(line("enable", "", kEnable));
    steps.push_back({"logout\r", "logout\r\n"});
}

// How many sessions are between their greeting and their end at once.
struct Live {
    std::atomic<unsigned> now{0};
    std::atomic<unsigned> peak{0};
    void enter() {
        unsigned n = ++now;
        unsigned p = peak.load();
        while (n > p && !peak.compare_exchange_weak(p, n)) {
        }
    }
    void leave() { --now; }
};

// The steps and the reference answers, over any client with the
// interface of the telnet one (greet, send, exchange, expect_end and r(),
// the reader of what came).

// Runs the steps after the greeting, then expects the connection's end.
// False with `why` at the first answer that is not exactly right.
template <typename Conn>
inline bool run_steps(Conn &c, const std::vector<Step> &steps, std::atomic<uint64_t> &answered, Live &live,
               std::string &why) {
    if (!c.greet(why))
        return false;
    live.enter();
    bool ok = true;
    for (std::size_t i = 0; ok && i < steps.size(); ++i) {
        ok = c.exchange(steps[i].send, steps[i].want, why);
        if (!ok)
            why = "step " + std::to_string(i) + " " + why;
        else
            answered.fetch_add(1, std::memory_order_relaxed);
    }
    live.leave();
    return ok && c.expect_end(why);
}

// Reads until the text read ends with `tail`; the text, or "" after the
// limit or the end.
template <typename Conn>
inline std::string read_through(Conn &c, const std::string &tail) {
    Clock::time_point deadline = Clock::now() + kAnswerLimit;
    while (c.r().got().size() < tail.size() ||
           c.r().got().compare(c.r().got().size() - tail.size(), tail.size(), tail) != 0) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !c.r().at_least(c.r().got().size() + 1, left))
            return "";
    }
    return c.r().take();
}

// The long answers, from one session alone; false with `why` when they do
// not look like what they are.
template <typename Conn>
inline bool take_references(uint16_t port, References &ref, std::string &why) {
    Conn c(port);
    if (!c.greet(why))
        return false;
    const Step to_tm[] = {line("enable", "", kEnable), line("config", "", kConfig),
                          line("aal", "", kAal), line("l3_tm", "", kTm)};
    for (const Step &s : to_tm)
        if (!c.exchange(s.send, s.want, why))
            return false;
    if (!c.send("show ?", why))
        return false;
    ref.tm_show_help = read_through(c, kTm + "show ");
    if (ref.tm_show_help.rfind("show \r\n  es_cpu_port_ena ", 0) != 0 ||
        count_of(ref.tm_show_help, "\t- show ") < 8) {
        why = "\"show ?\" in l3_tm: " + shown(ref.tm_show_help);
        return false;
    }
    const Step to_cls[] = {cancel(kTm), line("exit", "", kAal), line("l3_cls", "", kCls)};
    for (const Step &s : to_cls)
        if (!c.exchange(s.send, s.want, why))
            return false;
    if (!c.send("list\r", why))
        return false;
    ref.cls_list = read_through(c, "\r\n\r\n" + kCls);
    if (ref.cls_list.rfind("list\r\n  exit \r\n", 0) != 0 ||
        count_of(ref.cls_list, "\r\n  ") < kClsCommands) {
        why = "\"list\" in l3_cls: " + shown(ref.cls_list);
        return false;
    }
    std::vector<Step> out{line("end", "", kRoot)};
    add_logout(out);
    for (const Step &s : out)
        if (!c.exchange(s.send, s.want, why))
            return false;
    return c.expect_end(why);
}

// The steps of session s: the warm-up's setup when asked, `rounds` rounds
// from `first_round` on, and the logout.
inline std::vector<Step> session_steps(unsigned s, unsigned first_round, unsigned rounds,
                                       bool with_setup, const References &ref) {
    std::vector<Step> steps;
    if (with_setup)
        add_setup(steps, s, ref);
    for (unsigned r = first_round; r < first_round + rounds; ++r)
        add_round(steps, s, r, ref);
    add_logout(steps);
    return steps;
}

// Runs session(s, why) for every s below n, each on a thread of its own,
// all at once; the failures, as "session S: why".
template <typename F>
std::vector<std::string> on_threads(unsigned n, F session) {
    std::mutex errors_mutex;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (unsigned s = 0; s < n; ++s) {
        threads.emplace_back([&, s] {
            std::string why;
            if (!session(s, why)) {
                std::lock_guard<std::mutex> lock(errors_mutex);
                errors.push_back("session " + std::to_string(s) + ": " + why);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    return errors;
}

// Exactly the bound of sessions is admitted: `bound` of them greet all at
// once, one_more(when) checks that the next is told there are too many,
// then they all log out.
template <typename Conn, typename Check>
void fill_the_bound(uint16_t port, unsigned bound, const char *when, Check one_more) {
    std::vector<std::unique_ptr<Conn>> full;
    for (unsigned i = 0; i < bound; ++i)
        full.push_back(std::make_unique<Conn>(port));
    std::vector<std::string> errors =
        on_threads(bound, [&](unsigned i, std::string &why) { return full[i]->greet(why); });
    EXPECT_TRUE(errors.empty()) << when << ", " << errors.size()
                                << " of the sessions up to the bound: " << errors.front();
    one_more(when);
    for (auto &c : full) {
        std::string why;
        EXPECT_TRUE(c->exchange("logout\r", "logout\r\n", why) && c->expect_end(why))
            << when << ": " << why;
    }
}

// Holds threads (clients that never read) until it is opened.
class Gate {
  public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_cv_.wait(lock, [&] { return opened_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            opened_ = true;
        }
        opened_cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_cv_;
    bool opened_ = false;
};

// A session alone after the load: one round (`round`) in full, then the
// logout; false with why at the first answer that is not exactly right.
template <typename Conn>
bool one_more_session(Conn &c, unsigned round, const References &ref, std::string &why) {
    std::vector<Step> steps;
    add_round(steps, 0, round, ref);
    add_logout(steps);
    std::atomic<uint64_t> answered{0};
    Live alone;
    return run_steps(c, steps, answered, alone, why);
}

} // namespace vx_load
