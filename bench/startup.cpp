// Start-up in fresh processes: the library's cli_product_init(), the parse
// floor (split and copy every string of the product configuration), and
// libcli registering the same commands.
#include <cstring>
#include <string>

#include "children.hpp"
#include "figures.hpp"
#include "steps.hpp"
#if VX_BENCH_HAVE_PEER
#include "peer/peer.h"
#include "session.hpp"
#endif

namespace vxb {

namespace {

// What every start-up child measures around its work.
struct around {
    uint64_t rss0 = proc_status_bytes("VmRSS");
    heap_use h0 = heap_now();
    uint64_t t0 = now_ns();

    child_values finish() const {
        uint64_t t1 = now_ns();
        heap_use h1 = heap_now();
        return {{"time_ns", static_cast<double>(t1 - t0)},
                {"heap", static_cast<double>(h1.total()) - static_cast<double>(h0.total())},
                {"heap_mmap", static_cast<double>(h1.mmapped) - static_cast<double>(h0.mmapped)},
                {"peak_rss", static_cast<double>(peak_rss_bytes())},
                {"rss_added", static_cast<double>(proc_status_bytes("VmRSS")) -
                                  static_cast<double>(rss0)}};
    }
};

// Runs the child n times and keeps the median of every value under
// prefix.<value>; the count values of the last child go to the notes.
void repeat(const char *kind, const char *prefix, int n, int fd) {
    std::map<std::string, std::vector<double>> all;
    std::string error;
    child_values last;
    for (int i = 0; i < n; ++i) {
        child_result r = run_child({"--child", kind}, fd);
        if (!r.error.empty()) {
            error = r.error;
            break;
        }
        for (auto &[k, v] : r.values)
            all[k].push_back(v);
        last = r.values;
    }
    const std::pair<const char *, unit> shown[] = {{"time_ns", unit::nanoseconds},
                                                   {"heap", unit::bytes},
                                                   {"heap_mmap", unit::bytes},
                                                   {"peak_rss", unit::bytes},
                                                   {"rss_added", unit::bytes}};
    for (auto &[k, u] : shown) {
        std::string id = std::string(prefix) + "." + (std::strcmp(k, "time_ns") == 0 ? "time" : k);
        if (!error.empty())
            results().unavailable(id, error);
        else if (all.count(k) != 0)
            results().set(id, median(all[k]), u);
    }
    if (error.empty() && last.count("registered") != 0)
        results().note(std::string("libcli holds ") +
                       std::to_string(static_cast<long>(last["registered"])) + " commands (" +
                       std::to_string(static_cast<long>(last["duplicates"])) +
                       " keyword chains refused as duplicates, " +
                       std::to_string(static_cast<long>(last["refused"])) + " refused by libcli)");
}

} // namespace

void measure_startup(const options &opt) { repeat("startup", "startup", opt.processes, -1); }

void measure_floor_and_peer(const options &opt, int product_fd) {
    repeat("floor", "floor", opt.processes, product_fd);
#if VX_BENCH_HAVE_PEER
    repeat("peer", "peer.reg", opt.processes, product_fd);
#else
    for (const char *id : {"peer.reg.time", "peer.reg.heap", "peer.reg.heap_mmap",
                           "peer.reg.peak_rss", "peer.reg.rss_added"})
        results().unavailable(id, "built without libcli (install libcli-dev)");
#endif
}

int child_startup() {
    around m;
    cli_product_init();
    child_report(m.finish());
    return 0;
}

int child_floor() {
    std::vector<registration> regs = registrations_from_fd(4);
    if (regs.empty())
        return 1;
    // The list that keeps the words is made before the measurement; the
    // measurement covers one allocation and one copy per word.
    std::size_t words = 0;
    for (const auto &r : regs) {
        const cli_cmd_entry_t *e = records()[r.record].entry;
        words += std::strlen(e->syntax) / 2 + std::strlen(e->help) / 2 + 2;
    }
    std::vector<char *> kept;
    kept.reserve(words);
    auto split = [&kept](const char *s, char sep) {
        while (*s != '\0') {
            while (*s == sep)
                ++s;
            const char *e = s;
            while (*e != '\0' && *e != sep)
                ++e;
            if (e > s) {
                auto n = static_cast<std::size_t>(e - s);
                char *w = static_cast<char *>(std::malloc(n + 1));
                std::memcpy(w, s, n);
                w[n] = '\0';
                kept.push_back(w);
            }
            s = e;
        }
    };
    around m;
    for (const auto &r : regs) {
        const cli_cmd_entry_t *e = records()[r.record].entry;
        split(e->syntax, ' ');
        split(e->help, '\n');
    }
    child_values v = m.finish();
    v["words"] = static_cast<double>(kept.size());
    child_report(v);
    return 0;
}

int child_peer() {
#if VX_BENCH_HAVE_PEER
    std::vector<registration> regs = registrations_from_fd(4);
    if (regs.empty())
        return 1;
    around m;
    if (peer_begin(forward_to_channel, nullptr) != 0)
        return 1;
    for (const auto &r : regs) {
        const cli_cmd_entry_t *e = records()[r.record].entry;
        peer_register(r.node, e->syntax, e->help);
    }
    peer_end();
    child_values v = m.finish();
    uint32_t reg = 0, dup = 0, refused = 0;
    peer_counts(&reg, &dup, &refused);
    v["registered"] = reg;
    v["duplicates"] = dup;
    v["refused"] = refused;
    child_report(v);
    return 0;
#else
    return 1;
#endif
}

} // namespace vxb
