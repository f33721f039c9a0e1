// Telnet over loopback in a fresh process: the library's telnet transport
// serves connections on threads (one per session, default attributes, as a
// simple host would), and the same process plays the clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "children.hpp"
#include "figures.hpp"
#include "session.hpp"
#include "steps.hpp"

namespace vxb {

namespace {

// Given to install_product_for_sessions(), whose line child_telnet() then types at kPromptLargest,
// so the two constants have to mean the same node.
constexpr uint32_t kLargestNode = 25;
const char *const kPromptLargest = "Valdrex(config-aal-l3_cls)#";

// One blocking connection and all it has received since the last forget(). It owns its descriptor
// and a copy would close it twice, which is why the idle clients are kept by unique_ptr.
class client {
public:
    ~client() { end(); }
    bool open(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return false;
        int one = 1;
        // Without this a small write may be held back until earlier data is acknowledged, and that
        // wait would be counted in the round trip.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    void end() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    // write() may take only part of the text, so the rest is sent from where it stopped.
    bool send_text(const std::string &s) {
        std::size_t done = 0;
        while (done < s.size()) {
            ssize_t n = write(fd_, s.data() + done, s.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until what came in ends with the text.
    bool wait_for(const std::string &suffix, int timeout_ms) {
        // One deadline for the whole wait: output that trickles in does not extend it. The cast
        // comes first because 5000 ms times 1000000 does not fit in 32 bits.
        uint64_t deadline = now_ns() + static_cast<uint64_t>(timeout_ms) * 1000000u;
        // The test is on the accumulated text, so a prompt split over two reads is still found; a
        // prompt with more text behind it does not count.
        while (rx_.size() < suffix.size() ||
               rx_.compare(rx_.size() - suffix.size(), suffix.size(), suffix) != 0) {
            uint64_t now = now_ns();
            if (now >= deadline)
                return false;
            pollfd p{fd_, POLLIN, 0};
            // Rounded up: with 0.4 ms left the division gives 0, and poll() would return at once
            // and spin until the deadline.
            int left = static_cast<int>((deadline - now) / 1000000u) + 1;
            if (poll(&p, 1, left) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            // Zero means the server closed the connection, so the prompt can no longer come.
            if (n <= 0)
                return false;
            rx_.append(buf, static_cast<std::size_t>(n));
            if (quick_ack_) {
                // Linux clears the option as it goes: set again after every read.
                int one = 1;
                setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            }
        }
        return true;
    }
    // Needed before a command that returns to the same prompt: the old one still ends the buffer,
    // and wait_for() would succeed without reading the reply.
    void forget() { rx_.clear(); }
    // Acknowledge every segment at once instead of delaying the ACK.
    void quick_ack(bool on) { quick_ack_ = on; }

private:
    int fd_ = -1;
    bool quick_ack_ = false;
    std::string rx_;
};

std::atomic<int> g_live{0};

void serve(int listen_fd) {
    for (;;) {
        int fd = cli_telnet_accept(listen_fd);
        if (fd < 0)
            return;
        // Counted here rather than in the new thread, so a session whose thread has not run yet is
        // already seen by wait_sessions_gone().
        ++g_live;
        std::thread([fd] {
            FILE *in = nullptr, *out = nullptr;
            // Once opened, the connection is ended through cli_telnet_close(); if opening fails,
            // the descriptor is still this thread's to close.
            if (cli_telnet_open(fd, &in, &out) == 0) {
                cli_main(1, in, out);
                cli_telnet_close(fd, &in, &out);
            } else {
                close(fd);
            }
            --g_live;
        }).detach();
    }
}

bool wait_sessions_gone(int timeout_ms) {
    uint64_t deadline = now_ns() + static_cast<uint64_t>(timeout_ms) * 1000000u;
    while (g_live.load() != 0 && now_ns() < deadline)
        usleep(1000);
    return g_live.load() == 0;
}

} // namespace

int child_telnet(int sessions, int trips) {
    const std::string line = install_product_for_sessions(kLargestNode);
    if (line.empty())
        return 1;

    cli_telnet_port_set(0); // any free port
    int lfd = cli_telnet_init();
    if (lfd < 0)
        return 1;
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    // Port 0 let the kernel choose, so the clients' port has to be read back from the socket.
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &alen);
    const uint16_t port = ntohs(a.sin_port);
    std::thread(serve, lfd).detach();

    child_values v;
    {
        // One session into l3_cls, then the round trips.
        client c;
        if (!c.open(port) || !c.wait_for("Valdrex>", 5000))
            return 1;
        // Nothing is forgotten between these steps, so each prompt must differ from the one before
        // it, or the wait would end on the old one.
        const std::pair<const char *, const char *> path[] = {
            {"enable\r", "Valdrex#"},
            {"config\r", "Valdrex(config)#"},
            {"aal\r", "Valdrex(config-aal)#"},
            {"l3_cls\r", kPromptLargest}};
        for (auto &[keys, prompt] : path)
            if (!c.send_text(keys) || !c.wait_for(prompt, 5000))
                return 1;
        // The difference taken after both passes includes the warm-up: 50 trips send 2 * 53 = 106
        // lines.
        uint64_t before = channel().requests;
        for (bool quick : {false, true}) {
            c.quick_ack(quick);
            std::vector<double> times;
            for (int i = 0; i < trips + 3; ++i) {
                c.forget();
                uint64_t t0 = now_ns();
                if (!c.send_text(line + "\r") || !c.wait_for(kPromptLargest, 5000))
                    return 1;
                if (i >= 3) // the first three warm the session up
                    times.push_back(static_cast<double>(now_ns() - t0));
            }
            v[quick ? "round_trip_quick_ack" : "round_trip"] = median(times);
            v["trips"] = static_cast<double>(times.size());
        }
        v["commands_run"] = static_cast<double>(channel().requests - before);
    }
    // The first client closed at the end of its block. Its session must be gone before the
    // baseline is read, or memory it gives back would lower the idle figures.
    if (!wait_sessions_gone(5000))
        return 1;

    // Idle sessions: every client waits at the first prompt.
    uint64_t rss0 = proc_status_bytes("VmRSS");
    heap_use h0 = heap_now();
    std::vector<std::unique_ptr<client>> clients;
    for (int i = 0; i < sessions; ++i) {
        clients.push_back(std::make_unique<client>());
        if (!clients.back()->open(port))
            return 1;
    }
    int ready = 0;
    // All connections are opened before the first wait, so the sessions exist side by side. One
    // whose prompt does not come is left out of the divisor.
    for (auto &c : clients)
        ready += c->wait_for("Valdrex>", 10000) ? 1 : 0;
    uint64_t rss1 = proc_status_bytes("VmRSS");
    heap_use h1 = heap_now();
    v["sessions"] = ready;
    if (ready > 0) {
        // The subtraction is done in double because the unsigned values would wrap if memory had
        // shrunk. A rise of 8000000 bytes over 100 ready sessions gives 80000 each.
        v["rss_per_session"] = (static_cast<double>(rss1) - static_cast<double>(rss0)) / ready;
        v["heap_per_session"] =
            (static_cast<double>(h1.total()) - static_cast<double>(h0.total())) / ready;
    }
    clients.clear();
    wait_sessions_gone(5000);
    child_report(v);
    // Detached threads (the accepting one) end with the process.
    _exit(0);
}

void measure_telnet(const options &opt) {
    child_result r = run_sessions_child("telnet", opt.telnet_sessions, opt.telnet_trips);
    // A child that reports no round trip counts as failed even without an error text, and every
    // telnet figure is then marked unavailable.
    if (!r.error.empty() || r.values.count("round_trip") == 0) {
        results().unavailable_all("telnet.", r.error.empty() ? "the telnet session failed" : r.error);
        return;
    }
    results().set("telnet.round_trip", r.values["round_trip"], unit::nanoseconds);
    results().set("telnet.round_trip_quick_ack", r.values["round_trip_quick_ack"],
                  unit::nanoseconds);
    // The child leaves these out when no idle session reached its prompt; the round trips are kept
    // all the same.
    if (r.values.count("rss_per_session") != 0) {
        results().set("telnet.rss_per_session", r.values["rss_per_session"], unit::bytes);
        results().set("telnet.heap_per_session", r.values["heap_per_session"], unit::bytes);
    }
    results().note("telnet: median of " + std::to_string(static_cast<long>(r.values["trips"])) +
                   " round trips each (" + std::to_string(static_cast<long>(r.values["commands_run"])) +
                   " commands reached the channel); memory over " +
                   std::to_string(static_cast<long>(r.values["sessions"])) +
                   " idle sessions at their first prompt; the server's threads may use every CPU");
}

} // namespace vxb
