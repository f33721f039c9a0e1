// Cost against the number of commands: a node holding 1,000, 20,000 and
// 100,000 commands registered at run time (cli_install_cmd), each count in
// a fresh process: the registration's time and heap, the first line (which
// builds the node's candidate index), and Enter, "?" and Tab there; libcli
// registering the same commands (one libcli command each) and running the
// same line, where its quadratic registration is bearable.
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "children.hpp"
#include "figures.hpp"
#include "session.hpp"
#include "steps.hpp"
#if VX_BENCH_HAVE_PEER
#include "peer/peer.h"
#endif

namespace vxb {

namespace {

constexpr uint32_t kNode = 3;
// libcli takes about 2 s for 20,000 and 49 s for 100,000.
constexpr uint32_t kLibcliMax = 20000;

cli_err_t scale_handler(cli_shell_t *, uint32_t, char **) { return 0; }

std::string name_of(uint32_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "scale_%06u", i);
    return buf;
}

std::vector<std::string> syntaxes(uint32_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(name_of(i) + " set <0-65535> [<0-255>]");
    return out;
}
constexpr const char *kHelp = "a command\nset it\nthe value\nthe count\n";

// The lines typed: the middle command's.
std::string middle(uint32_t n) { return name_of(n / 2); }

// The median of runs of `per_run` calls, as nanoseconds a call.
template <typename F>
double median_ns(int runs, int per_run, F &&once) {
    std::vector<double> v;
    for (int r = 0; r < runs; ++r) {
        uint64_t sum = 0;
        for (int k = 0; k < per_run; ++k)
            sum += once();
        v.push_back(static_cast<double>(sum) / per_run);
    }
    return median(v);
}

// A registration's figures: its time, the heap and resident memory it added.
child_values registration_values(uint64_t t0, uint64_t t1, const heap_use &h0, const heap_use &h1,
                                 uint64_t rss0) {
    return {{"reg.time", static_cast<double>(t1 - t0)},
            {"reg.heap", static_cast<double>(h1.total()) - static_cast<double>(h0.total())},
            {"reg.rss_added",
             static_cast<double>(proc_status_bytes("VmRSS")) - static_cast<double>(rss0)}};
}

} // namespace

int child_scale(uint32_t n) {
    cli_init(kNode + 1, 0);
    cli_add_node(kNode);
    const std::vector<std::string> s = syntaxes(n);
    std::vector<cli_cmd_entry_t> entries(n);
    for (uint32_t i = 0; i < n; ++i)
        entries[i] = {scale_handler, s[i].c_str(), kHelp};
    const uint64_t rss0 = proc_status_bytes("VmRSS");
    const heap_use h0 = heap_now();
    const uint64_t t0 = now_ns();
    for (uint32_t i = 0; i < n; ++i)
        cli_install_cmd(kNode, &entries[i]);
    const uint64_t t1 = now_ns();
    const heap_use h1 = heap_now();
    child_values v = registration_values(t0, t1, h0, h1, rss0);
    driver d({{kNode, "scale"}});
    const std::string line = middle(n) + " set 7 3";
    const heap_use h2 = heap_now();
    v["first.time"] = static_cast<double>(d.press(line, 13));
    v["first.heap"] = static_cast<double>(heap_now().total()) - static_cast<double>(h2.total());
    const int runs = 21, per_run = 200;
    v["enter"] = median_ns(runs, per_run, [&] { return d.press(line, 13); });
    v["help"] = median_ns(runs, per_run, [&] { return d.press(middle(n) + " set ", 63); });
    v["tab"] = median_ns(runs, per_run, [&] { return d.press(middle(n).substr(0, 11), 9); });
    child_report(v);
    return 0;
}

int child_scale_libcli(uint32_t n) {
#if VX_BENCH_HAVE_PEER
    const std::vector<std::string> s = syntaxes(n);
    const uint64_t rss0 = proc_status_bytes("VmRSS");
    const heap_use h0 = heap_now();
    const uint64_t t0 = now_ns();
    struct peer *p = peer_begin(forward_to_channel, nullptr);
    if (p == nullptr)
        return 1;
    for (uint32_t i = 0; i < n; ++i)
        peer_register(p, kNode, s[i].c_str(), kHelp);
    peer_end(p);
    const uint64_t t1 = now_ns();
    const heap_use h1 = heap_now();
    child_values v = registration_values(t0, t1, h0, h1, rss0);
    peer_enter_mode(p, kNode, "scale");
    const std::string line = middle(n) + " set 7 3";
    v["enter"] = median_ns(21, 50, [&] {
        const uint64_t a = now_ns();
        peer_run(p, line.c_str());
        return now_ns() - a;
    });
    child_report(v);
    return 0;
#else
    (void)n;
    return 1;
#endif
}

void measure_scale(const options &opt) {
    const uint32_t counts[] = {1000, 20000, 100000};
    // Rounds of one child of each count (and libcli's), as the start-up
    // figures, so that a slow spell of the machine falls on all of them;
    // each figure is the median over the rounds.
    const int rounds = opt.quick ? 1 : 5;
    std::map<std::string, std::vector<double>> ours, theirs;
    std::map<std::string, std::string> errors;
    for (int round = 0; round < rounds; ++round)
        for (uint32_t n : counts) {
            const std::string at = "scale." + std::to_string(n) + ".";
            if (errors.count(at) == 0) {
                child_result r = run_child({"--child", "scale", std::to_string(n)});
                if (!r.error.empty())
                    errors[at] = r.error;
                for (auto &[k, v] : r.values)
                    ours[at + k].push_back(v);
            }
#if VX_BENCH_HAVE_PEER
            const std::string lat = "scale_libcli." + std::to_string(n) + ".";
            // One round of libcli is enough past 1,000: it takes seconds.
            if (errors.count(lat) != 0 || (n > kLibcliMax && !opt.scale_libcli_all) ||
                (n > 1000 && round > 0))
                continue;
            child_result l = run_child({"--child", "scale_libcli", std::to_string(n)});
            if (!l.error.empty())
                errors[lat] = l.error;
            for (auto &[k, v] : l.values)
                theirs[lat + k].push_back(v);
#endif
        }
    for (uint32_t n : counts) {
        const std::string at = "scale." + std::to_string(n) + ".";
        if (errors.count(at) != 0) {
            results().unavailable_all(at, errors[at]);
        } else {
            for (const char *k : {"reg.time", "first.time", "enter", "help", "tab"})
                results().set(at + k, median(ours[at + k]), unit::nanoseconds);
            for (const char *k : {"reg.heap", "reg.rss_added", "first.heap"})
                results().set(at + k, median(ours[at + k]), unit::bytes);
        }
        const std::string lat = "scale_libcli." + std::to_string(n) + ".";
#if VX_BENCH_HAVE_PEER
        if (errors.count(lat) != 0) {
            results().unavailable_all(lat, errors[lat]);
        } else if (theirs.count(lat + "enter") == 0) {
            results().unavailable_all(lat, "not run: libcli's registration is quadratic (about 49 s "
                                           "for 100,000; --scale-libcli-all runs it)");
        } else {
            results().set(lat + "reg.time", median(theirs[lat + "reg.time"]), unit::nanoseconds);
            results().set(lat + "enter", median(theirs[lat + "enter"]), unit::nanoseconds);
            results().set(lat + "reg.heap", median(theirs[lat + "reg.heap"]), unit::bytes);
        }
#else
        results().unavailable_all(lat, "built without libcli (install libcli-dev)");
#endif
    }
    results().note("commands: " + std::to_string(rounds) +
                   " fresh processes per count (median), 21 runs of 200 keys each in each; "
                   "libcli past 1,000 in one process");
}

} // namespace vxb
