// Hostile clients that hold connections open before any login, for the
// host's guard tests over telnet and SSH: each socket connects from a
// loopback address of its own set (127.0.0.2 and up), and is renewed as
// soon as the host drops it.
//
//   vx_test::Squatters s(port, vx_test::Squatters::Transport::ssh, 64, 249);
//   ...   // a real user logs in meanwhile
//   s.renewed();   // the connections made
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vx_test {

// A TCP connection from the loopback address `source` (IPv4) to the port
// on 127.0.0.1: blocking (connected, or -1), or not (connecting, or -1).
inline int connect_from(const std::string &source, uint16_t port, bool blocking = true) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof(from)) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)) != 0 &&
         (blocking || errno != EINPROGRESS))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The first half of an SSH key exchange: the client's identification and a
// KEXINIT packet (unencrypted, as before any key).  A server answers with
// its own and then waits for the client's key, which never comes.
inline std::string ssh_half_key_exchange() {
    auto name_list = [](const std::string &names) {
        std::string out;
        uint32_t n = htonl(static_cast<uint32_t>(names.size()));
        out.append(reinterpret_cast<const char *>(&n), 4);
        return out + names;
    };
    std::string payload(1, '\x14'); // SSH_MSG_KEXINIT
    payload.append(16, '\x5a');     // the cookie
    payload += name_list("curve25519-sha256,curve25519-sha256@libssh.org");
    payload += name_list("ssh-ed25519");
    payload += name_list("aes256-ctr,aes128-ctr") + name_list("aes256-ctr,aes128-ctr");
    payload += name_list("hmac-sha2-256-etm@openssh.com,hmac-sha2-256") +
               name_list("hmac-sha2-256-etm@openssh.com,hmac-sha2-256");
    payload += name_list("none") + name_list("none") + name_list("") + name_list("");
    payload.push_back('\0');        // no guessed packet follows
    payload.append(4, '\0');        // reserved
    // Padding to a multiple of 8 over length, padding length and payload,
    // at least 4 bytes.
    std::size_t padding = 8 - (4 + 1 + payload.size()) % 8;
    if (padding < 4)
        padding += 8;
    uint32_t length = htonl(static_cast<uint32_t>(1 + payload.size() + padding));
    std::string packet(reinterpret_cast<const char *>(&length), 4);
    packet.push_back(static_cast<char>(padding));
    packet += payload;
    packet.append(padding, '\0');
    return "SSH-2.0-squatter\r\n" + packet;
}

class Squatters {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Transport { telnet, ssh };

    // `count` sockets over `addresses` source addresses (127.0.0.2 on),
    // each a third silent, a third that says what a client says first (on
    // telnet its answers to the negotiation; on SSH its identification and
    // the first half of the key exchange) and then nothing, and a third
    // that trickles a byte every 300 ms; or all silent.
    Squatters(uint16_t port, Transport transport, unsigned count, unsigned addresses,
              bool all_silent = false)
        : port_(port), opening_(transport == Transport::ssh
                                    ? ssh_half_key_exchange()
                                    : std::string("\xFF\xFC\x03\xFF\xFC\x01\xFF\xFE\x03\xFF\xFE\x01", 12)),
          trickle_(transport == Transport::ssh ? "SSH-2.0-trickling-forever-" : "x") {
        for (unsigned i = 0; i < count; ++i)
            sockets_.push_back({"127.0.0." + std::to_string(2 + i % addresses),
                                all_silent ? Kind::silent : static_cast<Kind>(i % 3), -1, {},
                                false, 0});
        thread_ = std::thread([this] { run(); });
    }
    ~Squatters() {
        quit_ = true;
        thread_.join();
        for (Socket &s : sockets_)
            if (s.fd >= 0)
                ::close(s.fd);
    }
    unsigned renewed() const { return renewed_; }

  private:
    enum class Kind { silent, opening, trickle };
    struct Socket {
        std::string source;
        Kind kind;
        int fd;
        Clock::time_point opened;
        bool said; // the opening sent
        std::size_t trickled;
    };

    void run() {
        using namespace std::chrono_literals;
        Clock::time_point next_trickle = Clock::now();
        while (!quit_) {
            std::vector<pollfd> fds;
            for (Socket &s : sockets_) {
                if (s.fd < 0 && Clock::now() - s.opened >= 10ms) {
                    s.fd = connect_from(s.source, port_, false);
                    s.opened = Clock::now();
                    s.said = false;
                    s.trickled = 0;
                    ++renewed_;
                }
                short events = POLLIN;
                if (s.kind == Kind::opening && !s.said)
                    events |= POLLOUT;
                fds.push_back({s.fd, events, 0});
            }
            ::poll(fds.data(), fds.size(), 5);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                Socket &s = sockets_[i];
                if (s.fd < 0 || fds[i].revents == 0)
                    continue;
                if ((fds[i].revents & POLLOUT) != 0 && !s.said) {
                    ::send(s.fd, opening_.data(), opening_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    s.said = true;
                }
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                char buf[512];
                ssize_t n = ::recv(s.fd, buf, sizeof(buf), MSG_DONTWAIT);
                if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)))
                    continue;
                ::close(s.fd); // dropped: renewed at once
                s.fd = -1;
            }
            if (Clock::now() >= next_trickle) {
                for (Socket &s : sockets_)
                    if (s.kind == Kind::trickle && s.fd >= 0) {
                        ::send(s.fd, &trickle_[s.trickled % trickle_.size()], 1,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
                        ++s.trickled;
                    }
                next_trickle = Clock::now() + 300ms;
            }
        }
    }

    const uint16_t port_;
    const std::string opening_;
    const std::string trickle_;
    std::vector<Socket> sockets_;
    std::atomic<bool> quit_{false};
    std::atomic<unsigned> renewed_{0};
    std::thread thread_;
};

// Attackers that pace their connections instead of renewing them: every
// `interval` a new silent socket from the next of `count` source addresses
// (address N is 127.1.N/250.N%250+2, from N = `first` on), each held until
// the host drops it.
//
//   vx_test::PacedSquatters s(port, 0, 1000, std::chrono::milliseconds(20));
class PacedSquatters {
  public:
    using Clock = std::chrono::steady_clock;

    PacedSquatters(uint16_t port, unsigned first, unsigned count,
                   std::chrono::milliseconds interval)
        : port_(port), first_(first), count_(count), interval_(interval),
          thread_([this] { run(); }) {}
    ~PacedSquatters() {
        quit_ = true;
        thread_.join();
        for (int fd : fds_)
            ::close(fd);
    }
    unsigned opened() const { return opened_; }

  private:
    void run() {
        Clock::time_point next = Clock::now();
        unsigned address = 0;
        while (!quit_) {
            if (Clock::now() >= next) {
                const unsigned n = first_ + address;
                int fd = connect_from("127.1." + std::to_string(n / 250) + "." +
                                          std::to_string(2 + n % 250),
                                      port_, false);
                address = (address + 1) % count_;
                if (fd >= 0)
                    fds_.push_back(fd);
                ++opened_;
                next += interval_;
            }
            std::vector<pollfd> polled;
            for (int fd : fds_)
                polled.push_back({fd, POLLIN, 0});
            ::poll(polled.data(), polled.size(), 5);
            std::vector<int> kept;
            for (const pollfd &p : polled) {
                char buf[512];
                ssize_t n = p.revents != 0 ? ::recv(p.fd, buf, sizeof(buf), MSG_DONTWAIT) : 1;
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    ::close(p.fd); // dropped
                else
                    kept.push_back(p.fd);
            }
            fds_.swap(kept);
        }
    }

    const uint16_t port_;
    const unsigned first_;
    const unsigned count_;
    const std::chrono::milliseconds interval_;
    std::vector<int> fds_;
    std::atomic<bool> quit_{false};
    std::atomic<unsigned> opened_{0};
    std::thread thread_; // last: starts once the members above exist
};

} // namespace vx_test

namespace vx_test {

// The hostile cases of the guard tests: 4, 64 and 256 sockets, from one
// address and rotating over 249.
struct SquatPhase {
    const char *name;
    unsigned sockets;
    unsigned addresses;
};
inline const SquatPhase kSquatPhases[] = {
    {"4 from one address", 4, 1},      {"64 from one address", 64, 1},
    {"256 from one address", 256, 1},  {"4 from 4 addresses", 4, 249},
    {"64 from 64 addresses", 64, 249}, {"256 over 249 addresses", 256, 249},
};

} // namespace vx_test
