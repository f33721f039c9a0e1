// A byte flood at a prompt: the CPU that vx-cli-host spends on one telnet
// connection that pours bytes at 256 KB/s into the "User:" question or into
// the command line (where every byte beyond the line's 512 characters is
// refused), and whether the session still answers afterwards.
//
// The host runs as a child process on the CPUs the benchmark had before it
// pinned itself; its CPU time is the sum of its threads' run time
// (/proc/PID/task/*/schedstat) over the flood, divided by the flood's wall
// time.  Target: at most 0.1 CPU-seconds per second (about 0.4 us of CPU per
// byte).  Reported, never asserted.  VX_BENCH_HOST=PATH runs another host
// binary instead (an older build, for a comparison).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "children.hpp"
#include "figures.hpp"
#include "steps.hpp"

extern char **environ;

namespace vxb {

namespace {

constexpr double kBytesPerSecond = 256 * 1024;
constexpr int kSliceMs = 10;

// vx-cli-host on a free telnet port, with the login on; its standard output
// is read on a thread of its own, so that its notices never hold it up.
class host_process {
  public:
    ~host_process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (drain_.joinable())
            drain_.join();
    }
    bool start() {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            if (!original_cpus().empty())
                set_cpus(original_cpus());
            ::dup2(out[1], STDOUT_FILENO);
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::setenv("VX_BENCH_PW", "flood-pw", 1);
            const char *binary = std::getenv("VX_BENCH_HOST");
            const char *argv[] = {binary != nullptr ? binary : VX_BENCH_HOST_BINARY, "--no-console", "--telnet", "0",
                                  "--logo", "/dev/null", "--simulator", "--password-env",
                                  "VX_BENCH_PW", nullptr};
            ::execve(argv[0], const_cast<char **>(argv), environ);
            ::_exit(127);
        }
        ::close(out[1]);
        std::string head;
        char buf[512];
        const std::string mark = "telnet on port ";
        while (head.find('\n', head.find(mark) == std::string::npos ? head.size()
                                                                     : head.find(mark)) ==
               std::string::npos) {
            ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) {
                ::close(out[0]);
                return false;
            }
            head.append(buf, static_cast<std::size_t>(n));
        }
        port_ = static_cast<uint16_t>(std::atoi(head.c_str() + head.find(mark) + mark.size()));
        drain_ = std::thread([fd = out[0]] {
            char sink[4096];
            while (::read(fd, sink, sizeof sink) > 0) {
            }
            ::close(fd);
        });
        return port_ != 0;
    }
    uint16_t port() const { return port_; }
    // The run time of each of the host's threads so far, in nanoseconds.
    std::map<std::string, uint64_t> cpu_ns() const {
        std::map<std::string, uint64_t> run;
        std::string dir = "/proc/" + std::to_string(pid_) + "/task";
        DIR *d = ::opendir(dir.c_str());
        if (d == nullptr)
            return run;
        while (dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream f(dir + "/" + e->d_name + "/schedstat");
            uint64_t ns = 0;
            if (f >> ns)
                run[e->d_name] = ns;
        }
        ::closedir(d);
        return run;
    }

  private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    std::thread drain_;
};

// A raw client: what it reads is kept, and read on a thread while it
// floods so that the host's echo and bells never fill the socket.
class flood_client {
  public:
    ~flood_client() {
        stop_reading();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool open(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    bool send_text(const std::string &s) {
        std::size_t done = 0;
        while (done < s.size()) {
            ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Waits until the text has come (after what was seen before).
    bool wait_for(const std::string &text, int timeout_ms) {
        uint64_t deadline = now_ns() + static_cast<uint64_t>(timeout_ms) * 1000000u;
        while (rx_.find(text, seen_) == std::string::npos) {
            uint64_t now = now_ns();
            if (now >= deadline)
                return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>((deadline - now) / 1000000u) + 1) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                return false;
            rx_.append(buf, static_cast<std::size_t>(n));
        }
        seen_ = rx_.find(text, seen_) + text.size();
        return true;
    }
    void start_reading() {
        reading_ = true;
        reader_ = std::thread([this] {
            char buf[4096];
            while (reading_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) == 1 && ::read(fd_, buf, sizeof buf) <= 0)
                    return;
            }
        });
    }
    void stop_reading() {
        reading_ = false;
        if (reader_.joinable())
            reader_.join();
        seen_ = rx_.size();
    }

  private:
    int fd_ = -1;
    std::string rx_;
    std::size_t seen_ = 0;
    std::atomic<bool> reading_{false};
    std::thread reader_;
};

struct flood_result {
    double cpu_per_second = -1;
    bool answered = false;
    std::string why;
};

// Floods for `seconds` at 256 KB/s; the host's CPU-seconds per second.
double flood(host_process &host, flood_client &c, double seconds) {
    const std::string slice(static_cast<std::size_t>(kBytesPerSecond * kSliceMs / 1000), 'a');
    c.start_reading();
    const std::map<std::string, uint64_t> cpu0 = host.cpu_ns();
    const uint64_t t0 = now_ns();
    const int slices = static_cast<int>(seconds * 1000 / kSliceMs);
    for (int i = 0; i < slices; ++i) {
        if (!c.send_text(slice))
            break;
        // Paced on the clock, not on the sends: a late slice does not slow
        // the rate down.
        uint64_t due = t0 + static_cast<uint64_t>(i + 1) * kSliceMs * 1000000u;
        uint64_t now = now_ns();
        if (due > now)
            ::usleep(static_cast<useconds_t>((due - now) / 1000));
    }
    const double wall = static_cast<double>(now_ns() - t0) / 1e9;
    // What the threads there at the end ran since the start: a thread of
    // an earlier connection that ends meanwhile takes its whole run time
    // out of a plain sum.
    uint64_t ran = 0;
    for (const auto &[tid, ns] : host.cpu_ns()) {
        auto before = cpu0.find(tid);
        ran += ns - (before != cpu0.end() ? std::min(before->second, ns) : 0);
    }
    const double cpu = static_cast<double>(ran) / 1e9;
    c.stop_reading();
    return cpu / wall;
}

flood_result at_login(host_process &host, double seconds) {
    flood_result r;
    flood_client c;
    if (!c.open(host.port()) || !c.wait_for("User:", 5000)) {
        r.why = "no login prompt";
        return r;
    }
    r.cpu_per_second = flood(host, c, seconds);
    // The name is far too long: Enter asks for the password all the same.
    r.answered = c.send_text("\r") && c.wait_for("Password:", 5000);
    if (!r.answered)
        r.why = "no answer after the flood";
    return r;
}

flood_result at_prompt(host_process &host, double seconds) {
    flood_result r;
    flood_client c;
    if (!c.open(host.port()) || !c.wait_for("User:", 5000) || !c.send_text("valdrex\r") ||
        !c.wait_for("Password:", 5000) || !c.send_text("flood-pw\r") ||
        !c.wait_for("Valdrex>", 5000)) {
        r.why = "no command prompt";
        return r;
    }
    r.cpu_per_second = flood(host, c, seconds);
    // Ctrl-C drops the full line; the next command runs.
    r.answered = c.send_text("\x03" "enable\r") && c.wait_for("Valdrex#", 5000);
    if (!r.answered)
        r.why = "no answer after the flood";
    return r;
}

std::string cpu_text(const flood_result &r) {
    if (r.cpu_per_second < 0)
        return "not measured (" + r.why + ")";
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.3f CPU-s/s (%.2f us per byte)%s", r.cpu_per_second,
                  r.cpu_per_second * 1e6 / kBytesPerSecond,
                  r.answered ? ", the session answered afterwards" : "");
    return buf + (r.answered ? std::string() : ", " + r.why);
}

} // namespace

void measure_flood(const options &opt) {
    host_process host;
    if (!host.start()) {
        results().note("flood: vx-cli-host did not start");
        return;
    }
    const double seconds = opt.quick ? 1.0 : 4.0;
    flood_result login = at_login(host, seconds);
    flood_result prompt = at_prompt(host, seconds);
    results().note("flood of one telnet connection at 256 KB/s for " +
                   std::to_string(static_cast<int>(seconds)) +
                   " s, vx-cli-host's CPU (target <= 0.1 CPU-s/s): at the login " +
                   cpu_text(login) + "; at the command prompt " + cpu_text(prompt));
}

} // namespace vxb
