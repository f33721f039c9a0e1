// Whole-process start-up of a C host: the wall time from before the spawn
// to after the wait, and the resident memory at the end, of a C program
// calling cli_product_init() (the loader, the dependencies, the library's
// constructors and the call, all counted), over an empty C program; beside
// libcli linked statically with cli_init(), to which each model's
// registration (measured in processes of its own, startup.cpp) is added.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "children.hpp"
#include "figures.hpp"
#include "steps.hpp"

extern char **environ;

namespace vxb {

namespace {

struct program {
    const char *id;
    std::string path;
    std::vector<double> times;
    std::vector<double> rss;
    std::string error;
};

// Exec to exit, standard output and error to /dev/null; 0 on failure.
double time_process(const std::string &path) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = 0;
    const uint64_t t0 = now_ns();
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const uint64_t t1 = now_ns();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? static_cast<double>(t1 - t0) : 0;
}

} // namespace

void measure_whole(const options &opt) {
    std::vector<program> programs{{"empty", VX_BENCH_WHOLE_EMPTY, {}, {}, {}},
                                  {"vx", VX_BENCH_WHOLE_CHOST, {}, {}, {}}};
#if defined(VX_BENCH_WHOLE_LIBCLI)
    programs.push_back({"libcli", VX_BENCH_WHOLE_LIBCLI, {}, {}, {}});
#endif
    // Round by round, as the other start-up figures; one round first that
    // is not kept (the files' pages into the page cache).
    for (int i = -1; i < opt.processes; ++i)
        for (program &p : programs) {
            if (!p.error.empty())
                continue;
            const double t = time_process(p.path);
            if (t == 0) {
                p.error = p.path + " failed";
                continue;
            }
            child_result r = run_child({"rss"}, -1, {p.path});
            if (!r.error.empty() || r.values.count("rss") == 0) {
                p.error = p.path + ": " + (r.error.empty() ? "no rss reported" : r.error);
                continue;
            }
            if (i >= 0) {
                p.times.push_back(t);
                p.rss.push_back(r.values["rss"]);
            }
        }
    const program &empty = programs[0];
    auto over_empty = [&](const program &p, const std::string &prefix) {
        if (!p.error.empty() || !empty.error.empty()) {
            results().unavailable(prefix + ".time", p.error.empty() ? empty.error : p.error);
            results().unavailable(prefix + ".rss_added", p.error.empty() ? empty.error : p.error);
            return;
        }
        results().set(prefix + ".time", median(p.times) - median(empty.times), unit::nanoseconds);
        results().set(prefix + ".rss_added", median(p.rss) - median(empty.rss), unit::bytes);
    };
    if (empty.error.empty()) {
        results().set("whole.empty.time", median(empty.times), unit::nanoseconds);
        results().set("whole.empty.rss", median(empty.rss), unit::bytes);
    }
    over_empty(programs[1], "whole.vx");
    if (programs.size() > 2) {
        over_empty(programs[2], "whole.libcli");
        auto t = results().get("whole.libcli.time");
        auto m = results().get("whole.libcli.rss_added");
        if (t && m)
            results().note("whole process, libcli: the program with libcli linked statically calling "
                           "cli_init() takes " + std::to_string(static_cast<long>(*t / 1000)) +
                           " us and " + std::to_string(static_cast<long>(*m / 1024)) +
                           " KiB over the empty one; each model's registration is added to it");
        // Each model: the static libcli program, and its registration.
        for (const char *model : {"peer", "shared"})
            for (const char *v : {"time", "rss_added"}) {
                auto base = results().get(std::string("whole.libcli.") + v);
                auto reg = results().get(std::string(model) + ".reg." + v);
                const std::string id = std::string(model) + ".whole." + v;
                if (base && reg)
                    results().set(id, *base + *reg, v[0] == 't' ? unit::nanoseconds : unit::bytes);
                else
                    results().unavailable(id, "libcli's program or its registration was not measured");
            }
    } else {
        results().unavailable_all("whole.libcli.", "built without libcli (install libcli-dev)");
        results().unavailable_all("peer.whole.", "built without libcli (install libcli-dev)");
        results().unavailable_all("shared.whole.", "built without libcli (install libcli-dev)");
    }
}

} // namespace vxb
