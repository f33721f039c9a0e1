// vx-cli-bench: the library's start-up, keys, typing and telnet figures,
// with libcli 1.10 holding the same commands in two models (one libcli
// command per registration, and shared chains and parameter tails), and a
// final summary.
//
//   vx-cli-bench [--quick] [--markdown] [--processes=N] [benchmark flags]
//
// --quick        a fast sanity run (few processes and runs, 10 telnet sessions)
// --markdown     the summary as markdown tables
// --processes=N  fresh processes per start-up figure (default 31)
// --keys-only    only the in-process figures (keys, typing), e.g. under perf
// --startup-only only the start-up figures (fresh processes)
// --child-command="CMD ..."  runs the start-up children with CMD instead
//                of this program, e.g. an emulator and another build:
//                --child-command="qemu-aarch64 -L /usr/aarch64-linux-gnu
//                build/arm64/bench/vx-cli-bench"
// --check-peers  only the self-check of both peers (exit status 1 on a fault)
// Google Benchmark's own flags (--benchmark_filter=...) go through.
//
// A child alone, e.g. under perf (the product configuration as text):
//   vx-cli-bench --child product 3>product.txt
//   vx-cli-bench --child startup 3>&1
//   vx-cli-bench --child peer 4<product.txt 3>&1    (also: shared, floor)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "children.hpp"
#include "figures.hpp"
#include "filter.hpp"
#include "session.hpp"
#include "steps.hpp"
#if VX_BENCH_HAVE_SSH
#include "ssh.hpp"
#endif
#if VX_BENCH_HAVE_PEER
#include "peers.hpp"
#endif

namespace vxb {

namespace {

// Keeps the median of every key figure's runs for the summary and shows
// Google Benchmark's own table as well.
class median_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median")
                continue;
            if (r.run_name.function_name == kInTurn) {
                for (const auto &[id, c] : r.counters)
                    results().set("turn." + id, c.value * 1e9, unit::nanoseconds);
                continue;
            }
            double ns = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            results().set(r.run_name.function_name, ns, unit::nanoseconds);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The first three fields of /proc/loadavg: other work on the machine
// shows in the figures.
std::string load_average() {
    char buf[128] = "";
    if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fgets(buf, sizeof buf, f) == nullptr)
            buf[0] = '\0';
        std::fclose(f);
    }
    std::string s(buf);
    std::size_t cut = 0;
    for (int fields = 0; cut < s.size() && fields < 3; ++cut)
        fields += s[cut] == ' ';
    return s.substr(0, cut > 0 ? cut - 1 : 0);
}

int run_child_mode(int argc, char **argv) {
    const std::string kind = argv[2];
    (void)argc;
    if (kind == "startup")
        return child_startup();
    if (kind == "floor")
        return child_floor();
    if (kind == "peer")
        return child_peer(false);
    if (kind == "shared")
        return child_peer(true);
    if (kind == "scale" && argc >= 4)
        return child_scale(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (kind == "scale_libcli" && argc >= 4)
        return child_scale_libcli(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (kind == "product") {
        cli_product_init();
        uint32_t unmatched = 0;
        std::string text = registrations_text(read_product_configuration(&unmatched));
        return write(3, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    }
#if VX_BENCH_HAVE_TELNET
    if (kind == "telnet" || kind == "ssh") {
        int sessions = 100, trips = 50;
        for (int i = 3; i + 1 < argc; i += 2) {
            if (std::strcmp(argv[i], "--sessions") == 0)
                sessions = std::atoi(argv[i + 1]);
            else if (std::strcmp(argv[i], "--trips") == 0)
                trips = std::atoi(argv[i + 1]);
            else if (std::strcmp(argv[i], "--cpus") == 0)
                set_cpus(argv[i + 1]);
        }
#if VX_BENCH_HAVE_SSH
        if (kind == "ssh")
            return child_ssh(sessions, trips);
#endif
        return child_telnet(sessions, trips);
    }
#endif
    std::fprintf(stderr, "vx-cli-bench: unknown child %s\n", kind.c_str());
    return 2;
}

// The words of a command line, split at blanks.
std::vector<std::string> command_words(const char *text) {
    std::vector<std::string> out;
    std::string w;
    for (const char *c = text;; ++c) {
        if (*c == ' ' || *c == '\0') {
            if (!w.empty())
                out.push_back(w);
            w.clear();
            if (*c == '\0')
                return out;
        } else {
            w += *c;
        }
    }
}

// Both peers against every registration; the lines go to the notes, or to
// standard output alone.
bool check_both_peers(const std::vector<registration> &regs, bool alone) {
#if VX_BENCH_HAVE_PEER
    std::vector<std::string> lines;
    bool ok = check_peers(regs, lines);
    for (const auto &l : lines) {
        if (alone)
            std::printf("%s\n", l.c_str());
        else
            results().note(l);
    }
    return ok;
#else
    (void)regs;
    if (alone)
        std::printf("vx-cli-bench: built without libcli; no peer to check\n");
    return !alone;
#endif
}

} // namespace

} // namespace vxb

int main(int argc, char **argv) {
    using namespace vxb;
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return run_child_mode(argc, argv);

    options opt;
    bool check_only = false;
    std::vector<char *> gb_args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            opt.quick = true;
        else if (std::strcmp(argv[i], "--markdown") == 0)
            opt.markdown = true;
        else if (std::strcmp(argv[i], "--keys-only") == 0)
            opt.keys_only = true;
        else if (std::strcmp(argv[i], "--startup-only") == 0)
            opt.startup_only = true;
        else if (std::strncmp(argv[i], "--child-command=", 16) == 0)
            opt.child_command = command_words(argv[i] + 16);
        else if (std::strcmp(argv[i], "--scale-libcli-all") == 0)
            opt.scale_libcli_all = true;
        else if (std::strcmp(argv[i], "--check-peers") == 0)
            check_only = true;
        else if (std::strncmp(argv[i], "--processes=", 12) == 0)
            opt.processes = std::max(1, std::atoi(argv[i] + 12));
        else
            gb_args.push_back(argv[i]);
    }
    if (check_only) {
        cli_product_init();
        install_fake_channel();
        uint32_t unmatched = 0;
        std::vector<registration> regs = read_product_configuration(&unmatched);
        bool ok = unmatched == 0 && check_both_peers(regs, true);
        std::printf("%u registrations, %u not traced to their records\n",
                    static_cast<unsigned>(regs.size()), unmatched);
        return ok ? 0 : 1;
    }
    if (opt.quick) {
        opt.processes = std::min(opt.processes, 5);
        opt.repetitions = 3;
        opt.min_time = 0.005;
        opt.telnet_sessions = 10;
        opt.telnet_trips = 10;
    }
    std::string reps = "--benchmark_repetitions=" + std::to_string(opt.repetitions);
    std::string min_time = "--benchmark_min_time=" + std::to_string(opt.min_time);
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    // The runs of all key figures in random order, so that a slow spell of
    // the machine does not fall on one figure (or only on the peer's).
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    // Ours first, so that flags given on the command line win.
    gb_args.insert(gb_args.begin() + 1,
                   {reps.data(), min_time.data(), aggregates.data(), interleave.data()});
    int gb_argc = static_cast<int>(gb_args.size());
    benchmark::Initialize(&gb_argc, gb_args.data());
    if (benchmark::ReportUnrecognizedArguments(gb_argc, gb_args.data()))
        return 2;

    figures &res = results();
    res.condition(std::string("build: ") + VX_BENCH_BUILD_TYPE +
                  (std::strcmp(VX_BENCH_BUILD_TYPE, "Debug") == 0
                       ? " (unoptimised: use `make bench` for figures)"
                       : ""));
    int cpu = pin_to_one_cpu();
    res.condition(cpu >= 0 ? "the benchmark and its start-up children pinned to CPU " +
                                 std::to_string(cpu) + " (sched_setaffinity)"
                           : std::string("not pinned: sched_setaffinity refused"));
    res.condition("load average at the start: " + load_average());
    const cpu_ticks ticks0 = cpu >= 0 ? ticks_of_cpu(cpu) : cpu_ticks{};
    res.condition("start-up figures: median of " + std::to_string(opt.processes) +
                  " fresh processes each; key figures: median of " +
                  std::to_string(opt.repetitions) + " runs; \"alone\": each figure in a loop of its own "
                  "(hot caches), \"in turn\": every figure once per iteration in random order "
                  "(colder caches, ratios robust to slow spells of the machine)" +
                  (opt.quick ? " (quick mode)" : ""));

    // This process's own library: the sessions of the key figures, and the
    // product configuration read back from its node table for the children
    // that register it elsewhere.
    cli_product_init();
    install_fake_channel();
    uint32_t unmatched = 0;
    std::vector<registration> regs = read_product_configuration(&unmatched);
    res.note("product configuration: " + std::to_string(regs.size()) +
             " registrations traced to their records" +
             (unmatched != 0 ? "; " + std::to_string(unmatched) + " NOT traced (left out)" : ""));
    if (!opt.child_command.empty()) {
        std::string cmd;
        for (const auto &w : opt.child_command)
            cmd += (cmd.empty() ? "" : " ") + w;
        res.condition("start-up children run by: " + cmd);
    }
    if (!opt.keys_only) {
        int product_fd = registrations_to_memfd(regs);
        if (product_fd < 0) {
            std::fprintf(stderr, "vx-cli-bench: memfd_create failed\n");
            return 1;
        }
        std::fprintf(stderr, "vx-cli-bench: start-up, parse floor and libcli registration in "
                             "fresh processes...\n");
        measure_startup(opt, product_fd);
        close(product_fd);
    }

    if (!opt.startup_only && !opt.keys_only) {
        std::fprintf(stderr, "vx-cli-bench: nodes of 1,000, 20,000 and 100,000 commands...\n");
        measure_scale(opt);
    }

    if (!opt.startup_only) {
#if VX_BENCH_HAVE_TELNET
        if (!opt.keys_only) {
            std::fprintf(stderr, "vx-cli-bench: telnet over loopback...\n");
            measure_telnet(opt);
        }
#else
        res.unavailable_all("telnet.", "the library was built without its telnet transport");
#endif
#if VX_BENCH_HAVE_SSH
        if (!opt.keys_only) {
            std::fprintf(stderr, "vx-cli-bench: SSH over loopback...\n");
            measure_ssh(opt);
        }
#else
        res.unavailable_all("ssh.", "built without the SSH component (libssh-dev)");
#endif
#if VX_BENCH_HAVE_HOST
        if (!opt.keys_only) {
            std::fprintf(stderr, "vx-cli-bench: a byte flood at the prompts of vx-cli-host...\n");
            measure_flood(opt);
        }
#endif
        std::fprintf(stderr, "vx-cli-bench: filters through the chip simulator...\n");
        measure_filters(opt.quick);
        std::fprintf(stderr, "vx-cli-bench: self-check of both peers...\n");
        check_both_peers(regs, false);
        std::fprintf(stderr, "vx-cli-bench: keys...\n");
        prepare_keys(regs);
        register_key_benchmarks();
        measure_typing(regs);
        median_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();

    res.condition("load average at the end: " + load_average());
    if (cpu >= 0) {
        const cpu_ticks ticks1 = ticks_of_cpu(cpu);
        if (ticks1.total > ticks0.total) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "time stolen from CPU %d by the hypervisor: %.1f%%", cpu,
                          100.0 * static_cast<double>(ticks1.steal - ticks0.steal) /
                              static_cast<double>(ticks1.total - ticks0.total));
            res.condition(buf);
        }
    }
    res.print(stdout, opt.markdown);
    return 0;
}
