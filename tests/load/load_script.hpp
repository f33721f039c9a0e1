// The sessions' scripts under load: each step a line and its exact
// answer, the reference answers taken from one session alone, and the run
// of a script over any client.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "load/load_text.hpp"
#include "support/io.hpp"

namespace vx_load {

using vx_test::Clock;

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

} // namespace vx_load
