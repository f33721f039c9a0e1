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
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using vx_test::Clock;
using vx_test::Host;
using vx_test::Reader;

const std::string kNego("\xFF\xFB\x03\xFF\xFB\x01\xFF\xFD\x03\xFF\xFD\x01", 12);
const std::string kTooMany = "Too many sessions, try again later\r\n";
const std::string kRoot = "Valdrex>";
const std::string kEnable = "Valdrex#";
const std::string kConfig = "Valdrex(config)#";
const std::string kAal = "Valdrex(config-aal)#";
const std::string kTm = "Valdrex(config-aal-l3_tm)#";
const std::string kL2 = "Valdrex(config-aal-ni_l2)#";
const std::string kCls = "Valdrex(config-aal-l3_cls)#";
// The most characters a line holds; every key beyond rings the bell.
constexpr std::size_t kLineMax = 512;
// Node 25 (l3_cls) has 1,309 commands besides the ones every node has.
constexpr std::size_t kClsCommands = 1309;
// The longest wait for one answer: a lost answer shows as this passing.
constexpr milliseconds kAnswerLimit = 30000ms;

// --- Scale --------------------------------------------------------------------

unsigned env_number(const char *name, unsigned fallback, unsigned low, unsigned high) {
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

// --- Text -----------------------------------------------------------------------

std::string hex8(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", v);
    return text;
}

// Bytes as a C string literal would show them, cut to `max` characters.
std::string shown(std::string_view bytes, std::size_t max = 160) {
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
std::string difference(const std::string &want, const std::string &got) {
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at])
        ++at;
    std::size_t from = at > 40 ? at - 40 : 0;
    return "at byte " + std::to_string(at) + " of " + std::to_string(want.size()) + ": wanted \"" +
           shown(std::string_view(want).substr(from), 120) + "\", got \"" +
           shown(std::string_view(got).substr(from), 120) + "\"";
}

std::size_t count_of(const std::string &text, const std::string &part) {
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

long proc_lines(const std::string &path) {
    std::ifstream in(path);
    if (!in)
        return -1;
    long n = 0;
    std::string line;
    while (std::getline(in, line))
        ++n;
    return n;
}

long proc_field_kb(const std::string &path, const std::string &field) {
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
    // Every client connects from 127.0.0.1, many at once: connections in
    // their negotiation (which count as waiting to log in) are bounded as
    // the sessions are.
    bool start(unsigned bound) {
        // --plain: the sessions' bytes are the library's own, without the
        // window size offer after the negotiation.
        if (!host_.start({"--no-console", "--telnet", "0", "--no-auth", "--simulator", "--logo",
                          "/dev/null", "--max-sessions", std::to_string(bound), "--max-waiting",
                          std::to_string(bound), "--max-waiting-per-address",
                          std::to_string(bound), "--plain"}))
            return false;
        port_ = host_.telnet_port();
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
        if (!r().at_least(want.size(), kAnswerLimit)) {
            why = std::string(what) + ": " +
                  (r().ended() ? "the connection ended" : "no whole answer in time") + " after " +
                  std::to_string(r().got().size()) + " of " + std::to_string(want.size()) +
                  " bytes; " + difference(want, r().got());
            return false;
        }
        std::string got = r().take(want.size());
        if (got != want) {
            why = std::string(what) + ": " + difference(want, got);
            return false;
        }
        return true;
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

// --- Scripts ---------------------------------------------------------------------------

struct Step {
    std::string send;
    std::string want;
};

// A command line: its echo, its output and the prompt after it.
Step line(const std::string &command, const std::string &output, const std::string &prompt) {
    return {command + "\r", command + "\r\n" + output + prompt};
}

// A line the node has no command for, with the mark under its first word.
Step unknown(const std::string &command, const std::string &prompt) {
    return line(command, std::string(prompt.size(), ' ') + "^\r\n  !Command not found\r\n\r\n\a",
                prompt);
}

Step cancel(const std::string &prompt) {
    return {"\x03", "\r\n" + prompt};
}

// What a session sees for its long answers: taken from one session before
// the load, and the same for every session under it.
struct References {
    std::string tm_show_help; // "show ?" in l3_tm, up to and with the line shown again
    std::string cls_list;     // "list" in l3_cls, up to and with the next prompt
};

// The values a session writes: its own in every round.
uint32_t value_of(unsigned session, unsigned round) {
    return ((session + 1u) << 16) | ((round + 1u) & 0xFFFFu);
}
// A window word of the session's own, by address.
uint32_t word_of(unsigned session, unsigned k) {
    return 0xf3400000u + session * 0x10u + k * 4u;
}
// The session's instance of NI_HV_PT_PORT_STATIC_CFG (block stride 0x90).
uint32_t static_cfg_of(unsigned session) {
    return 0xf3010100u + (session + 1u) * 0x90u;
}

Step set_voq(unsigned s, unsigned k, uint32_t v) {
    return line("voq_drop_ena 0 " + std::to_string(s) + " " + std::to_string(k) + " " +
                    std::to_string(v),
                "", kTm);
}

// One round of a session in `round`: from the root prompt back to it.
void add_round(std::vector<Step> &steps, unsigned s, unsigned round, const References &ref) {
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

void add_logout(std::vector<Step> &steps) {
    steps.push_back(line("enable", "", kEnable));
    steps.push_back({"logout\r", "logout\r\n"});
}

// Runs the steps after the greeting, then expects the connection's end.
// False with `why` at the first answer that is not exactly right.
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

bool run_steps(Conn &c, const std::vector<Step> &steps, std::atomic<uint64_t> &answered, Live &live,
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
std::string read_through(Conn &c, const std::string &tail) {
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
bool take_references(uint16_t port, References &ref, std::string &why) {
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
        ASSERT_TRUE(take_references(port, ref, why)) << why;
    }

    // Every session at once, each on a thread of the test: `rounds` rounds
    // from `first_round` on, after the warm-up's setup when asked.
    auto run_sessions = [&](unsigned first_round, unsigned rounds, bool with_setup,
                            std::atomic<uint64_t> &answered, std::atomic<uint64_t> &expected,
                            Live &live, std::vector<std::string> &errors) {
        std::mutex errors_mutex;
        std::vector<std::thread> threads;
        for (unsigned s = 0; s < scale.sessions; ++s) {
            threads.emplace_back([&, s] {
                std::vector<Step> steps;
                if (with_setup) {
                    steps.push_back(line("enable", "", kEnable));
                    steps.push_back(line("config", "", kConfig));
                    steps.push_back(line("aal", "", kAal));
                    steps.push_back(line("l3_tm", "", kTm));
                    // Not 0: the simulator keeps no instance that reads 0.
                    for (unsigned k = 0; k < 4; ++k)
                        steps.push_back(set_voq(s, k, value_of(s, 0)));
                    // The long answers too, so that the allocator has had
                    // to hold them in every session's thread.
                    steps.push_back({"show ?", ref.tm_show_help});
                    steps.push_back(cancel(kTm));
                    steps.push_back(line("exit", "", kAal));
                    steps.push_back(line("l3_cls", "", kCls));
                    steps.push_back({"list\r", ref.cls_list});
                    steps.push_back(line("end", "", kRoot));
                }
                for (unsigned r = first_round; r < first_round + rounds; ++r)
                    add_round(steps, s, r, ref);
                add_logout(steps);
                expected += steps.size();
                Conn c(port);
                std::string why;
                if (!run_steps(c, steps, answered, live, why)) {
                    std::lock_guard<std::mutex> lock(errors_mutex);
                    errors.push_back("session " + std::to_string(s) + ": " + why);
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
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
    auto fill_the_bound = [&](const char *when) {
        std::vector<std::unique_ptr<Conn>> full;
        std::vector<std::thread> greeters;
        std::atomic<unsigned> greeted{0};
        std::mutex why_mutex;
        std::string first_why;
        for (unsigned i = 0; i < scale.bound(); ++i)
            full.push_back(std::make_unique<Conn>(port));
        for (auto &c : full)
            greeters.emplace_back([&, conn = c.get()] {
                std::string why;
                if (conn->greet(why)) {
                    ++greeted;
                } else {
                    std::lock_guard<std::mutex> lock(why_mutex);
                    first_why = why;
                }
            });
        for (std::thread &t : greeters)
            t.join();
        EXPECT_EQ(greeted.load(), scale.bound())
            << when << ", sessions up to the bound: " << first_why;
        {
            Conn extra(port);
            EXPECT_TRUE(extra.connected()) << when;
            EXPECT_TRUE(extra.r().until_end(kAnswerLimit)) << when;
            EXPECT_EQ(extra.r().got(), kTooMany) << when << ", one beyond the bound";
        }
        for (auto &c : full) {
            std::string why;
            EXPECT_TRUE(c->exchange("logout\r", "logout\r\n", why) && c->expect_end(why))
                << when << ": " << why;
        }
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
    fill_the_bound("before the load");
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
    std::mutex release_mutex;
    std::condition_variable release_cv;
    bool released = false;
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
            std::unique_lock<std::mutex> lock(release_mutex);
            release_cv.wait(lock, [&] { return released; });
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
    {
        std::lock_guard<std::mutex> lock(release_mutex);
        released = true;
    }
    release_cv.notify_all();
    for (std::thread &t : never_readers)
        t.join();

    // --- Afterwards: a new session is served in full, and exactly the bound
    // of sessions is admitted again.
    {
        std::vector<Step> steps;
        add_round(steps, 0, 4 + scale.rounds, ref);
        add_logout(steps);
        Conn c(port);
        std::string why;
        std::atomic<uint64_t> after_answered{0};
        Live alone;
        EXPECT_TRUE(run_steps(c, steps, after_answered, alone, why))
            << "a session after the load: " << why;
    }
    EXPECT_TRUE(settle(20000ms));
    fill_the_bound("after the load");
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
