// Start-up in fresh processes: the library's cli_product_init(), the parse
// floor (split and copy every string of the product configuration), and
// libcli registering the same commands in either model.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "children.hpp"
#include "figures.hpp"
#include "steps.hpp"
#if VX_BENCH_HAVE_PEER
#include "peers.hpp"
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
                // VmHWM, not getrusage's maxrss: Linux carries maxrss over
                // exec from the spawning process.
                {"peak_rss", static_cast<double>(proc_status_bytes("VmHWM"))},
                {"rss_added", static_cast<double>(proc_status_bytes("VmRSS")) -
                                  static_cast<double>(rss0)}};
    }
};

// One kind of start-up child: how it is run, the prefix of its figures'
// ids, and whether it reads the product configuration.
struct kind {
    const char *name;
    const char *prefix;
    bool reads_product;
    std::vector<std::string> command; // runs it instead of "--child name"
    std::vector<std::string> args;
    std::map<std::string, std::vector<double>> values;
    child_values last;
    std::string error;
};

void keep_medians(const kind &k) {
    const std::pair<const char *, unit> shown[] = {{"time_ns", unit::nanoseconds},
                                                   {"heap", unit::bytes},
                                                   {"heap_mmap", unit::bytes},
                                                   {"peak_rss", unit::bytes},
                                                   {"rss_added", unit::bytes}};
    for (auto &[v, u] : shown) {
        std::string id = std::string(k.prefix) + "." + (std::strcmp(v, "time_ns") == 0 ? "time" : v);
        if (!k.error.empty())
            results().unavailable(id, k.error);
        else if (k.values.count(v) != 0)
            results().set(id, median(k.values.at(v)), u);
    }
}

// The figures of the loader children (load.c): "<step>.time" in
// nanoseconds, the others in bytes.
const std::vector<std::string> kLoaderIds = {
    "deps.time", "lib.time",   "lib.heap",   "lib.rss_added",   "init.time", "init.heap",
    "init.rss_added", "total.time", "total.heap", "total.rss_added", "peak_rss"};

void keep_loader_medians(const kind &k) {
    for (const std::string &v : kLoaderIds) {
        const std::string id = std::string(k.prefix) + "." + v;
        const bool time = v.size() > 5 && v.compare(v.size() - 5, 5, ".time") == 0;
        if (!k.error.empty())
            results().unavailable(id, k.error);
        else if (k.values.count(v) != 0)
            results().set(id, median(k.values.at(v)), time ? unit::nanoseconds : unit::bytes);
    }
}

// A libcli model's start-up in all: loading libcli.so and registering the
// model (the medians of their processes, added).
void add_libcli_totals(const std::string &model) {
    for (const char *v : {"time", "heap", "rss_added"}) {
        const std::string id = model + ".total." + v;
        auto load = results().get(std::string("load.libcli.lib.") + v);
        auto reg = results().get(model + ".reg." + v);
        if (load && reg)
            results().set(id, *load + *reg, std::strcmp(v, "time") == 0 ? unit::nanoseconds : unit::bytes);
        else
            results().unavailable(id, "libcli's loading or its registration was not measured");
    }
}

} // namespace

void measure_startup(const options &opt, int product_fd) {
    std::vector<kind> kinds{{"startup", "startup", false, {}, {}, {}, {}, {}},
                            {"floor", "floor", true, {}, {}, {}, {}, {}}};
    // From before the loader maps the library (with the platform library,
    // the one dependency it links besides libc; libcrypt is opened only at
    // the first digest), natively only: under an
    // emulator the loader's work says nothing of the device.
    const bool native = opt.child_command.empty();
    if (native)
        kinds.push_back({"load", "load.vx", false, {VX_BENCH_LOADER},
                         {"--dep", VX_BENCH_PLATFORM_LIBRARY,
                          "--init", "cli_product_init", VX_BENCH_LIBRARY},
                         {}, {}, {}});
    else
        for (const std::string &v : kLoaderIds)
            results().unavailable("load.vx." + v, "measured natively only");
#if VX_BENCH_HAVE_PEER
    kinds.push_back({"peer", "peer.reg", true, {}, {}, {}, {}, {}});
    kinds.push_back({"shared", "shared.reg", true, {}, {}, {}, {}, {}});
#if defined(VX_BENCH_LIBCLI_SHARED)
    if (native)
        kinds.push_back({"load_libcli", "load.libcli", false, {VX_BENCH_LOADER},
                         {"--dep", "libcrypt.so.1", VX_BENCH_LIBCLI_SHARED}, {}, {}, {}});
#endif
#else
    results().unavailable_all("peer.reg.", "built without libcli (install libcli-dev)");
    results().unavailable_all("shared.reg.", "built without libcli (install libcli-dev)");
#endif
    // Round by round, one child of each kind, so that a slow spell of the
    // machine falls on all of them alike.
    for (int i = 0; i < opt.processes; ++i)
        for (kind &k : kinds) {
            if (!k.error.empty())
                continue;
            child_result r = k.command.empty()
                                 ? run_child({"--child", k.name}, k.reads_product ? product_fd : -1,
                                             opt.child_command)
                                 : run_child(k.args, -1, k.command);
            if (!r.error.empty()) {
                k.error = r.error;
                continue;
            }
            for (auto &[name, v] : r.values)
                k.values[name].push_back(v);
            k.last = r.values;
        }
    for (kind &k : kinds) {
        if (!k.command.empty()) {
            keep_loader_medians(k);
            continue;
        }
        keep_medians(k);
#if VX_BENCH_HAVE_PEER
        if (k.error.empty() && k.last.count("rows") != 0) {
            auto n = [&k](const char *id) { return static_cast<uint32_t>(k.last[id]); };
            const peer_counts c{n("rows"),     n("everywhere"), n("duplicates"),
                                n("refused"),  n("commands"),   n("callables"),
                                n("optargs"),  n("fields"),     n("tails")};
            results().note(std::string(k.prefix) + " (" +
                           model_name(std::strcmp(k.name, "shared") == 0 ? PEER_SHARED
                                                                        : PEER_PER_COMMAND) +
                           "): " + counts_text(c));
            if (k.last["plan_heap"] > 0)
                results().note(
                    "shared.reg: its plan (every libcli call with its strings, the field tables) "
                    "is made before the measurement, as a program written that way has it as "
                    "code and read-only data: " +
                    std::to_string(static_cast<long>(k.last["plan_heap"] / 1024)) +
                    " KiB of heap here, in the peak resident memory but not in the figures "
                    "of its start-up");
        }
#endif
    }
    add_libcli_totals("peer");
    add_libcli_totals("shared");
    if (native) {
        measure_whole(opt);
    } else {
        results().unavailable_all("whole.", "measured natively only");
        results().unavailable_all("peer.whole.", "measured natively only");
        results().unavailable_all("shared.whole.", "measured natively only");
    }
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

int child_peer(bool shared) {
#if VX_BENCH_HAVE_PEER
    std::vector<registration> regs = registrations_from_fd(4);
    if (regs.empty())
        return 1;
    // The shared model's writer works it out beforehand (which rows every
    // node has, the chains, fields and tails) and writes it as code and
    // tables: its start-up is only the libcli calls.
    const heap_use before_plan = heap_now();
    struct peer_plan *plan = shared ? plan_shared(regs, everywhere_rows(regs)) : nullptr;
    const double plan_heap =
        static_cast<double>(heap_now().total()) - static_cast<double>(before_plan.total());
    around m;
    struct peer *p = build_peer(shared ? PEER_SHARED : PEER_PER_COMMAND, regs, plan);
    child_values v = m.finish();
    if (p == nullptr)
        return 1;
    peer_counts c{};
    peer_get_counts(p, &c);
    v["rows"] = c.rows;
    v["everywhere"] = c.everywhere;
    v["duplicates"] = c.duplicates;
    v["refused"] = c.refused;
    v["commands"] = c.commands;
    v["callables"] = c.callables;
    v["optargs"] = c.optargs;
    v["fields"] = c.fields;
    v["tails"] = c.tails;
    v["plan_heap"] = plan_heap;
    child_report(v);
    return 0;
#else
    (void)shared;
    return 1;
#endif
}

} // namespace vxb
