/*
 * Samples the clock, heap, /proc counters and CPU affinity of this process, and runs helper
 * processes whose measurements come back as text. run_child gives the new process the write end of
 * a pipe as descriptor 3, child_report fills it there with name=value lines, and run_child reads
 * to end of file, reaps the process and parses the lines. pin_to_one_cpu saves the earlier
 * affinity in g_original_cpus, and run_sessions_child passes it on as --cpus, so pinning has to
 * come first for that argument to appear.
 */
#include "children.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

extern char **environ;

namespace vxb {

// The clock starts at an arbitrary point, so only the difference of two calls means anything.
uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

heap_use heap_now() {
    struct mallinfo2 mi = mallinfo2();
    return {mi.uordblks, mi.hblkhd};
}

uint64_t proc_status_bytes(const char *field) {
    // Read with plain system calls: stdio would allocate while measuring.
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[4096];
    // One byte stays free for the terminator that strstr and strtoull rely on.
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    std::size_t len = std::strlen(field);
    // The search advances by the length of the name, so field must not be empty.
    for (char *p = buf; (p = std::strstr(p, field)) != nullptr; p += len) {
        // A hit counts at the start of a line with a colon right after it. The kernel prints kB,
        // so "VmRSS: 1234 kB" gives 1234 * 1024 = 1263616.
        if ((p == buf || p[-1] == '\n') && p[len] == ':')
            return std::strtoull(p + len + 1, nullptr, 10) * 1024;
    }
    return 0;
}

cpu_ticks ticks_of_cpu(int cpu) {
    cpu_ticks t;
    std::FILE *f = std::fopen("/proc/stat", "r");
    if (f == nullptr)
        return t;
    char line[512];
    // The trailing space keeps "cpu1" from matching the line of cpu10.
    const std::string want = "cpu" + std::to_string(cpu) + " ";
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, want.c_str(), want.size()) != 0)
            continue;
        unsigned long long v[8] = {};
        std::sscanf(line + want.size(), "%llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1],
                    &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
        // These eight columns end with steal. The guest columns after them are already part of
        // user time and would count twice.
        for (unsigned long long x : v)
            t.total += x;
        t.steal = v[7];
        break;
    }
    std::fclose(f);
    return t;
}

namespace {

// Empty until pin_to_one_cpu has read the affinity.
std::string g_original_cpus;

// Joins neighbouring CPUs into ranges, in the form set_cpus reads: CPUs 0, 1, 2 and 5 give
// "0-2,5".
std::string cpu_list(const cpu_set_t &set) {
    std::string out;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set))
            continue;
        int e = c;
        while (e + 1 < CPU_SETSIZE && CPU_ISSET(e + 1, &set))
            ++e;
        if (!out.empty())
            out += ',';
        out += std::to_string(c);
        if (e > c)
            out += '-' + std::to_string(e);
        c = e;
    }
    return out;
}

// Idle time of every CPU so far, from /proc/stat (index: CPU number).
std::vector<uint64_t> idle_times() {
    std::vector<uint64_t> idle;
    std::FILE *f = std::fopen("/proc/stat", "r");
    if (f == nullptr)
        return idle;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        unsigned cpu = 0;
        unsigned long long user, nice, sys, idl, iowait;
        if (std::sscanf(line, "cpu%u %llu %llu %llu %llu %llu", &cpu, &user, &nice, &sys, &idl,
                        &iowait) == 6) {
            if (idle.size() <= cpu)
                idle.resize(cpu + 1, 0);
            idle[cpu] = idl + iowait;
        }
    }
    std::fclose(f);
    return idle;
}

} // namespace

int pin_to_one_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    // Saved before the set is narrowed. A call after a successful pinning would replace it with
    // that single CPU.
    g_original_cpus = cpu_list(set);
    // On a shared machine, the CPU that was idlest over the last 200 ms.
    int cpu = sched_getcpu();
    std::vector<uint64_t> before = idle_times();
    usleep(200000);
    std::vector<uint64_t> after = idle_times();
    uint64_t best = 0;
    // Only allowed CPUs compete, and a tie keeps the lower number: gains of 18, 20 and 20 ticks on
    // CPUs 0 to 2 choose CPU 1. With no gain at all, the current CPU stays.
    for (std::size_t c = 0; c < after.size() && c < before.size(); ++c)
        if (CPU_ISSET(c, &set) && after[c] - before[c] > best) {
            best = after[c] - before[c];
            cpu = static_cast<int>(c);
        }
    if (cpu < 0 || !CPU_ISSET(cpu, &set))
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

const std::string &original_cpus() { return g_original_cpus; }

void set_cpus(const std::string &list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::stringstream in(list);
    std::string range;
    while (std::getline(in, range, ',')) {
        int a = 0, b = 0;
        // "5" yields one number and becomes 5-5, "0-3" yields two, and text without a number
        // leaves n below 1, which skips the loop.
        int n = std::sscanf(range.c_str(), "%d-%d", &a, &b);
        if (n == 1)
            b = a;
        for (int c = a; n >= 1 && c <= b && c < CPU_SETSIZE; ++c)
            CPU_SET(c, &set);
    }
    // The kernel refuses an empty set, so an empty or unreadable list leaves the affinity as it
    // is.
    if (CPU_COUNT(&set) > 0)
        sched_setaffinity(0, sizeof set, &set);
}

child_result run_child(const std::vector<std::string> &args, int input_fd,
                       const std::vector<std::string> &command) {
    child_result r;
    int fds[2];
    // dup2 clears close-on-exec on its copies, so of the pipe just descriptor 3 survives into the
    // new program.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    std::vector<std::string> argv_s =
        command.empty() ? std::vector<std::string>{"vx-cli-bench"} : command;
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv_s, which must not change until the spawn is
    // done.
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Both move above the child's 3 and 4 first, so that neither dup2
    // closes the other's source.
    int result_w = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
    close(fds[1]);
    fds[1] = result_w;
    // A duplicate is handed over and closed below; input_fd itself stays open and belongs to the
    // caller.
    int input = input_fd >= 0 ? fcntl(input_fd, F_DUPFD_CLOEXEC, 10) : -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&fa, input, 4);
    // Standard error is left alone, so the child's messages still show.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = command.empty()
                 ? posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ)
                 : posix_spawnp(&pid, argv_s[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With this copy open, the read loop below would never see end of file.
    close(fds[1]);
    if (input >= 0)
        close(input);
    // posix_spawn returns its error number, so strerror takes rc and not errno.
    if (rc != 0) {
        close(fds[0]);
        r.error = std::string("spawn: ") + std::strerror(rc);
        return r;
    }
    std::string text;
    char buf[512];
    ssize_t n;
    // Reading comes before waitpid: a child blocked on a full pipe would never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::stringstream words(text);
    std::string w;
    while (words >> w) {
        std::size_t eq = w.find('=');
        if (eq != std::string::npos)
            r.values[w.substr(0, eq)] = std::strtod(w.c_str() + eq + 1, nullptr);
    }
    // Values from a failed child are dropped, even if complete. The number shown is the raw wait
    // status, so exit code 2 reads 512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.error = "child";
        for (auto &a : argv_s)
            r.error += " " + a;
        r.error += " ended with status " + std::to_string(status);
        r.values.clear();
    } else if (r.values.empty()) {
        r.error = "child reported nothing";
    }
    return r;
}

void child_report(const child_values &values) {
    std::string text;
    char buf[128];
    for (auto &[k, v] : values) {
        // 17 significant digits bring a double back unchanged through strtod.
        std::snprintf(buf, sizeof buf, "%s=%.17g\n", k.c_str(), v);
        text += buf;
    }
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // A write may take part of the text, so the loop goes on from there. Errors other than
        // EINTR end the report early.
        ssize_t n = write(3, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Sorts its own copy. An even count averages the middle two: 4, 1, 3, 2 gives 2.5.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

child_result run_sessions_child(const std::string &server, int sessions, int trips) {
    std::vector<std::string> args{"--child", server, "--sessions", std::to_string(sessions),
                                  "--trips", std::to_string(trips)};
    // The child inherits the pinning; the list tells it which CPUs it had before.
    if (!original_cpus().empty())
        args.insert(args.end(), {"--cpus", original_cpus()});
    return run_child(args);
}

} // namespace vxb
