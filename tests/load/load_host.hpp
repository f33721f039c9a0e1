// The host under load and its figures: the reference host as a process,
// its descriptors, threads and memory read from /proc.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_process.hpp"
#include "load/load_text.hpp"
#include "support/io.hpp"

namespace vx_load {

using vx_test::Clock;
using vx_test::Host;
using vx_test::Reader;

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

} // namespace vx_load
