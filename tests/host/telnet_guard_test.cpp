// vx-cli-host's telnet server against hostile clients: connections that sit
// at the login (silent or trickling, renewed as soon as they are dropped),
// clients guessing passwords, and a storm of connections while nobody reads
// the host's standard output.  A real user must get in all the while.
//
// The hostile clients connect from other loopback addresses (127.0.0.2 and
// up), the real user from 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/host_process.hpp"
#include "host/real_user.hpp"
#include "host/squatters.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using vx_test::Clock;
using vx_test::Host;
using vx_test::Reader;
using vx_test::count_of;
using vx_test::write_all;

const std::string kNego("\xFF\xFB\x03\xFF\xFB\x01\xFF\xFD\x03\xFF\xFD\x01", 12);
// A crypt(3) digest of the password "pw".
const char kDigestOfPw[] =
    "$y$j9T$HjYaiK996IcDoCfr8F5rV0$4QyBDpayCSu4keZ2.xncJRpiXtgnP1YBOPSqvraXyk9";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A TCP connection from the loopback address `source` to the port: blocking
// (connected, or -1), or not (connecting, or -1).
int connect_from(const std::string &source, uint16_t port, bool blocking = true) {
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

// Starts a telnet-only host with the login on (the built-in account's
// password "pw") and an empty banner; returns its port, 0 when it did not
// start.
uint16_t start_host(Host &host, std::vector<std::string> options) {
    std::vector<std::string> args{"--no-console", "--telnet", "0", "--logo", "/dev/null",
                                  "--password-digest", kDigestOfPw};
    args.insert(args.end(), options.begin(), options.end());
    return host.start(args) ? host.telnet_port() : 0;
}

// The real user: connects from `from`, logs in, logs out.  The seconds
// from the connect to the prompt, or a negative number (with `why`) when
// the login did not go through.
double real_user_login(uint16_t port, std::string &why, const std::string &from = "127.0.0.1") {
    Clock::time_point start = Clock::now();
    int fd = connect_from(from, port);
    if (fd < 0) {
        why = "cannot connect";
        return -1;
    }
    Reader r(fd);
    double took = -1;
    if (!r.at_least(kNego.size()) || r.take(kNego.size()) != kNego || !r.until("User:")) {
        why = "no login prompt: \"" + r.got() + "\"";
    } else if (!write_all(fd, "valdrex\r") || !r.until("Password:") || !write_all(fd, "pw\r") ||
               !r.until("Valdrex>")) {
        why = "the login did not go through: \"" + r.got() + "\"";
    } else {
        took = seconds(Clock::now() - start);
        if (!write_all(fd, "logout\r") || !r.until_end()) {
            why = "the logout did not end the connection";
            took = -1;
        }
    }
    ::close(fd);
    return took;
}

// Connections that never log in, held open and renewed as soon as the host
// drops them (at most every 10 ms each): silent ones, and trickling ones
// that send a byte every 300 ms.
class Squatters {
  public:
    Squatters(uint16_t port, unsigned count, unsigned addresses, bool trickle_half)
        : port_(port) {
        for (unsigned i = 0; i < count; ++i)
            sockets_.push_back({"127.0.0." + std::to_string(2 + i % addresses),
                                trickle_half && i % 2 == 1, -1, {}});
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
    unsigned refused() const { return refused_; }

  private:
    struct Socket {
        std::string source;
        bool trickles;
        int fd;
        Clock::time_point opened;
    };

    void run() {
        Clock::time_point next_trickle = Clock::now();
        while (!quit_) {
            std::vector<pollfd> fds;
            for (Socket &s : sockets_) {
                if (s.fd < 0 && Clock::now() - s.opened >= 10ms) {
                    s.fd = connect_from(s.source, port_, false);
                    s.opened = Clock::now();
                    ++renewed_;
                }
                fds.push_back({s.fd, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 5);
            for (std::size_t i = 0; i < fds.size(); ++i) {
                Socket &s = sockets_[i];
                if (s.fd < 0 || fds[i].revents == 0)
                    continue;
                char buf[512];
                ssize_t n = ::recv(s.fd, buf, sizeof(buf), MSG_DONTWAIT);
                if (n > 0) {
                    refused_ += std::string(buf, static_cast<std::size_t>(n)).find("Too many") !=
                                        std::string::npos
                                    ? 1
                                    : 0;
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                ::close(s.fd); // dropped: renewed at once
                s.fd = -1;
            }
            if (Clock::now() >= next_trickle) {
                for (Socket &s : sockets_)
                    if (s.trickles && s.fd >= 0)
                        ::send(s.fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                next_trickle = Clock::now() + 300ms;
            }
        }
    }

    const uint16_t port_;
    std::vector<Socket> sockets_;
    std::atomic<bool> quit_{false};
    std::atomic<unsigned> renewed_{0};
    std::atomic<unsigned> refused_{0};
    std::thread thread_;
};

// Four connections that sat at "User:" used to take the four sessions for
// the whole login time (the idle time, 300 s; for ever with an idle time of
// 0), and an attacker that reconnected when dropped kept every user out.
// Connections that have not logged in are now counted apart from the
// sessions, with bounds of their own in all and per address.
TEST(TelnetGuard, ConnectionsThatNeverLogInNeverLockARealUserOut) {
    Host host;
    // A short login time, so that the squatters are dropped and come back
    // during the test.
    uint16_t port = start_host(host, {"--login-time", "3000", "--idle-time", "0"});
    ASSERT_NE(port, 0) << host.err().got();

    struct Phase {
        const char *name;
        unsigned sockets;
        unsigned addresses;
        bool trickle_half;
    };
    const Phase phases[] = {
        {"4 silent from 127.0.0.2", 4, 1, false},
        {"64 silent or trickling from 127.0.0.2 to 127.0.0.9", 64, 8, true},
    };
    // Each of the real user's logins is a first one from its address.
    unsigned logins = 0;
    for (const Phase &phase : phases) {
        SCOPED_TRACE(phase.name);
        Squatters squatters(port, phase.sockets, phase.addresses, phase.trickle_half);
        std::this_thread::sleep_for(1500ms); // all in place, past their negotiation
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string why;
            double took = real_user_login(port, why, vx_test::first_login_address(logins++));
            EXPECT_GE(took, 0) << why;
            EXPECT_LT(took, 2.0) << "attempt " << attempt;
            std::printf("guard: %s: the real user logged in after %.2f s\n", phase.name, took);
        }
        // The squatters were there all along, dropped after the login time
        // and back at once, and beyond the bounds refused.
        std::this_thread::sleep_for(1000ms);
        std::printf("guard: %s: %u connections made, %u refused\n", phase.name,
                    squatters.renewed(), squatters.refused());
        EXPECT_GT(squatters.renewed(), phase.sockets);
        if (phase.sockets > 4) {
            EXPECT_GT(squatters.refused(), 0u);
        }
    }
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

// Connections that never log in, renewed from many addresses: a new
// address used to push out the oldest waiting connection of the busiest
// address, and with every address holding one, the oldest of all, which was
// the real user during its negotiation's wait: 64 sockets rotating over 249
// addresses had it pushed out within 0.01 s.  A waiting connection is now
// pushed out only for an address that connects clearly less often than its
// own, so the real user's is never the one.  Each of the real user's
// logins is a first one from its address.
TEST(TelnetGuard, SquattersRotatingOverManyAddressesCannotPushTheRealUserOut) {
    Host host;
    uint16_t port = start_host(host, {"--login-time", "3000", "--idle-time", "0"});
    ASSERT_NE(port, 0) << host.err().got();
    unsigned logins = 0;
    for (const vx_test::SquatPhase &phase : vx_test::kSquatPhases) {
        SCOPED_TRACE(phase.name);
        vx_test::Squatters squatters(port, vx_test::Squatters::Transport::telnet, phase.sockets,
                                     phase.addresses);
        std::this_thread::sleep_for(2500ms); // all in place, some past the protected time
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string why;
            double took = vx_test::telnet_login(port, why, "127.0.0.1",
                                                vx_test::first_login_address(logins++));
            EXPECT_GE(took, 0) << why;
            EXPECT_LT(took, vx_test::kLoginLimit) << "attempt " << attempt;
            std::printf("guard: telnet, %u squatters, %s: the real user logged in after %.2f s\n",
                        phase.sockets, phase.name, took);
        }
        // Dropped at the login time, and back at once.
        for (int i = 0; i < 100 && squatters.renewed() <= phase.sockets; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_GT(squatters.renewed(), phase.sockets);
    }
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

// Guesses used to be answered at once: one client made 2.9 guesses a second,
// 64 clients 102.  Now every failure is answered after a second, longer
// for repeated failures from one address, only a few connections from one
// address may be at the login at once, and every failure is told with the
// address.
TEST(TelnetGuard, SixtyFourGuessingClientsMakeFewGuessesAndARealUserStillLogsIn) {
    Host host;
    uint16_t port = start_host(host, {"--idle-time", "0"});
    ASSERT_NE(port, 0) << host.err().got();

    constexpr auto kGuessing = 8s;
    const Clock::time_point stop = Clock::now() + kGuessing;
    std::atomic<unsigned> answered{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 64; ++i) {
        guessers.emplace_back([&, i] {
            const std::string name = i % 4 == 0 ? "nobody-xyz" : "valdrex";
            while (Clock::now() < stop) {
                int fd = connect_from("127.0.0.2", port);
                if (fd < 0) {
                    std::this_thread::sleep_for(20ms);
                    continue;
                }
                Reader r(fd);
                auto left = [&] {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(stop - Clock::now());
                };
                while (left().count() > 0 && r.until("User:", left()) &&
                       write_all(fd, name + "\r") && r.until("Password:", left()) &&
                       write_all(fd, "guess" + std::to_string(i) + "\r") &&
                       r.until("Login failed", left())) {
                    ++answered;
                    r.take();
                }
                ::close(fd);
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    // Meanwhile the real user, from another address.
    std::this_thread::sleep_for(3s);
    std::string why;
    double took = real_user_login(port, why);
    EXPECT_GE(took, 0) << why;
    EXPECT_LT(took, 5.0);
    for (std::thread &t : guessers)
        t.join();

    std::printf("guard: 64 guessing clients: %u guesses answered in 8 s; the real user logged in "
                "after %.2f s\n", answered.load(), took);
    // A few guesses a second at the most, in all.
    EXPECT_LE(answered.load(), 4u * 8u) << answered.load() << " guesses answered in 8 s";
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
    ASSERT_TRUE(host.out().until_end());
    const std::string &log = host.out().got();
    const std::size_t logged = count_of(log, "vx-cli-host: login failed for user valdrex from 127.0.0.2\n") +
                               count_of(log, "vx-cli-host: login failed for an unknown user from 127.0.0.2\n");
    EXPECT_GE(logged, answered.load()) << log;
    EXPECT_GT(logged, 0u);
    // The name typed for an unknown account is not told: it may be a
    // password typed at the wrong question.
    EXPECT_EQ(log.find("nobody-xyz"), std::string::npos);
    EXPECT_NE(log.find("vx-cli-host: user valdrex logged in from 127.0.0.1\n"), std::string::npos)
        << log;
}

// With standard output a pipe nobody read, the accepting thread used to
// block in a notice after about 64 KB, holding the server's lock: no one
// could connect, and a logged-in user's logout never closed the connection.
TEST(TelnetGuard, AStandardOutputNobodyReadsHoldsUpNeitherTheLoginsNorTheLogouts) {
    Host host;
    uint16_t port = start_host(host, {"--max-sessions", "1", "--idle-time", "0"});
    ASSERT_NE(port, 0) << host.err().got();
    // From here on nobody reads the host's standard output.

    int first = connect_from("127.0.0.1", port);
    ASSERT_GE(first, 0);
    Reader r(first);
    ASSERT_TRUE(r.until("User:"));
    ASSERT_TRUE(write_all(first, "valdrex\r") && r.until("Password:") && write_all(first, "pw\r"));
    ASSERT_TRUE(r.until("Valdrex>")) << r.got();

    // A storm of connections, each refused (the one session is taken): far
    // more than the pipe holds if each were told one by one.
    unsigned refused = 0;
    unsigned attempts = 0;
    const Clock::time_point stop = Clock::now() + 8s;
    while (attempts < 4000 && Clock::now() < stop) {
        ++attempts;
        int fd = connect_from("127.0.0.2", port, false);
        if (fd < 0)
            continue;
        pollfd p{fd, POLLIN, 0};
        char buf[128];
        if (::poll(&p, 1, 300) == 1 && ::recv(fd, buf, sizeof(buf), 0) > 0)
            ++refused;
        ::close(fd);
    }
    EXPECT_GT(refused, 1000u) << attempts << " attempts";
    std::printf("guard: %u connections of %u attempts refused\n", refused, attempts);

    // The logged-in user logs out, and the connection closes.
    ASSERT_TRUE(write_all(first, "logout\r"));
    EXPECT_TRUE(r.until_end(5000ms)) << "the logout did not close the connection";
    ::close(first);
    // A new user logs in and out.
    std::string why;
    double took = real_user_login(port, why);
    EXPECT_GE(took, 0) << why;
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

} // namespace
