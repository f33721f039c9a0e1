// vx-cli-host's SSH server against hostile clients, and the admission it
// shares with telnet: connections that never log in (silent, stopping after
// the identification and half the key exchange, trickling), renewed from
// one address and from many; clients guessing passwords; failures over one
// transport slowing the other; and both transports on IPv6 and IPv4.
//
// The hostile clients connect from 127.0.0.2 and up, the real user from
// 127.0.0.1 (or ::1).
#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/host_process.hpp"
#include "host/real_user.hpp"
#include "host/squatters.hpp"
#include "host/temp_dir.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using vx_test::Clock;
using vx_test::Host;
using vx_test::Reader;
using vx_test::write_all;

// The port of "vx-cli-host: ssh on port N" (after the telnet one, when both
// are served), 0 when it does not come.
uint16_t ssh_port(Host &host) {
    const std::string head = "vx-cli-host: ssh on port ";
    if (!host.out().until(head) || !host.out().until("\n"))
        return 0;
    std::size_t at = host.out().got().find(head) + head.size();
    return static_cast<uint16_t>(std::atoi(host.out().got().c_str() + at));
}

class SshGuard : public testing::Test {
  protected:
    void SetUp() override {
#ifndef VX_HOST_HAS_SSH
        GTEST_SKIP() << "vx-cli-host was built without SSH (libssh-dev for the target)";
#endif
        ASSERT_TRUE(dir.ok());
    }

    // Telnet and SSH on free ports, the login on (the built-in account's
    // password "pw"), an empty banner.
    void start_host(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--no-console", "--telnet", "0", "--ssh", "0",
                                      "--host-key", dir.file("host_key"), "--logo", "/dev/null",
                                      "--password-digest", vx_test::kDigestOfPw,
                                      "--idle-time", "0"};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(host.start(args));
        telnet = host.telnet_port();
        ssh = ssh_port(host);
        ASSERT_NE(telnet, 0) << host.err().got();
        ASSERT_NE(ssh, 0) << host.out().got() << host.err().got();
    }

    vx_test::TempDir dir;
    Host host;
    uint16_t telnet = 0;
    uint16_t ssh = 0;
};

#ifdef VX_HOST_HAS_SSH
// A libssh client from the loopback address `source`, past the key
// exchange; nullptr when it cannot get there.
ssh_session ssh_from(const std::string &source, uint16_t port) {
    ssh_session s = ssh_new();
    if (s == nullptr)
        return nullptr;
    int verbosity = SSH_LOG_NOLOG;
    long timeout = 20;
    bool no = false;
    unsigned port_u = port;
    ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
    ssh_options_set(s, SSH_OPTIONS_BINDADDR, source.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port_u);
    ssh_options_set(s, SSH_OPTIONS_USER, "valdrex");
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    if (ssh_connect(s) != SSH_OK) {
        ssh_free(s);
        return nullptr;
    }
    return s;
}

// One keyboard-interactive login with the password.
int kbdint_login(ssh_session s, const std::string &password) {
    int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    while (rc == SSH_AUTH_INFO) {
        for (int i = 0; i < ssh_userauth_kbdint_getnprompts(s); ++i)
            ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str());
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    }
    return rc;
}
#endif

// Connections that had not logged in used to count as SSH sessions: 4
// silent sockets, renewed when dropped, let no user in, and nothing pushed
// them out.  They now wait in the admission shared with telnet, apart from
// the sessions, bounded in all and per address, and rotation over many
// addresses cannot push the real user out of it.  Each of the real user's
// logins is a first one from its address.
TEST_F(SshGuard, SquattersBeforeTheLoginNeverLockARealUserOut) {
#ifdef VX_HOST_HAS_SSH
    // A short login time, so that the squatters are dropped and come back
    // during the test.
    start_host({"--login-time", "3000"});
    unsigned logins = 0;
    for (const vx_test::SquatPhase &phase : vx_test::kSquatPhases) {
        SCOPED_TRACE(phase.name);
        vx_test::Squatters squatters(ssh, vx_test::Squatters::Transport::ssh, phase.sockets,
                                     phase.addresses);
        // All in place, and past the login time: those first in have waited
        // past the protected time, or been dropped and come back.
        std::this_thread::sleep_for(3500ms);
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string why;
            double took =
                vx_test::ssh_login(ssh, why, "127.0.0.1", vx_test::first_login_address(logins++));
            EXPECT_GE(took, 0) << why;
            EXPECT_LT(took, vx_test::kLoginLimit) << "attempt " << attempt;
            std::printf("guard: ssh, %u squatters, %s: the real user logged in after %.2f s\n",
                        phase.sockets, phase.name, took);
        }
        // Dropped at the login time, and back at once.
        for (int i = 0; i < 100 && squatters.renewed() <= phase.sockets; ++i)
            std::this_thread::sleep_for(100ms);
        EXPECT_GT(squatters.renewed(), phase.sockets);
    }
    // SSH's squatters and telnet's share one bound: telnet's real user gets
    // in beside them as well.
    vx_test::Squatters squatters(ssh, vx_test::Squatters::Transport::ssh, 256, 249);
    std::this_thread::sleep_for(3500ms);
    std::string why;
    double took =
        vx_test::telnet_login(telnet, why, "127.0.0.1", vx_test::first_login_address(logins++));
    EXPECT_GE(took, 0) << why;
    EXPECT_LT(took, vx_test::kLoginLimit);
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
#endif
}

// Attackers pacing fresh connections over many addresses (one every 20 ms
// over 1,000, each held until the host drops it) kept every waiting place
// young: their newest pushed out each one as soon as it had waited the
// protected time, and a user who had logged in before was refused as a
// first-time one.  An address that has logged in (over either transport)
// now weighs nothing, and gets in over both.
TEST_F(SshGuard, AttackersPacingFreshAddressesNeverLockOutAUserWhoLoggedInBefore) {
#ifdef VX_HOST_HAS_SSH
    start_host({"--login-time", "3000"});
    std::string why;
    ASSERT_GE(vx_test::telnet_login(telnet, why), 0) << why;
    for (uint16_t port : {ssh, telnet}) {
        SCOPED_TRACE(port == ssh ? "ssh" : "telnet");
        // Addresses of their own on each transport: none with a past.
        vx_test::PacedSquatters squatters(port, port == ssh ? 0 : 1000, 1000, 20ms);
        // Every place taken, and the first taken past the protected time.
        std::this_thread::sleep_for(3s);
        for (int attempt = 0; attempt < 2; ++attempt) {
            double took =
                port == ssh ? vx_test::ssh_login(ssh, why) : vx_test::telnet_login(telnet, why);
            EXPECT_GE(took, 0) << why;
            EXPECT_LT(took, vx_test::kLoginLimit) << "attempt " << attempt;
            std::printf("guard: %s, attackers pacing over 1,000 addresses (%u connections): the "
                        "user who logged in before logged in after %.2f s\n",
                        port == ssh ? "ssh" : "telnet", squatters.opened(), took);
        }
    }
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
#endif
}

// A burst of connections on SSH used to overflow the listening socket's
// queue (50 deep): the kernel dropped the connection requests beyond it,
// and their clients sent them again 1 and 3 seconds later (of 256, 163
// were sent again, and 111 were still unanswered after 15 s).  Squatters
// so came in late from addresses with no past, and a real user's
// connection in such a burst waited seconds.  Both transports now queue as
// deep as the system allows, so that every connection of a burst reaches
// the admission with its first request.
TEST_F(SshGuard, ABurstOfConnectionsReachesTheAdmissionWithoutBeingSentAgain) {
#ifdef VX_HOST_HAS_SSH
    start_host();
    for (uint16_t port : {telnet, ssh}) {
        SCOPED_TRACE(port == ssh ? "ssh" : "telnet");
        constexpr unsigned kBurst = 256;
        std::vector<int> fds;
        for (unsigned i = 0; i < kBurst; ++i)
            fds.push_back(vx_test::connect_from("127.0.0." + std::to_string(2 + i % 249), port,
                                                false));
        // Each connected (answered by the host, or refused and closed).
        const Clock::time_point deadline = Clock::now() + 15s;
        std::vector<bool> answered(kBurst, false);
        unsigned left = kBurst;
        while (left > 0 && Clock::now() < deadline) {
            std::vector<pollfd> polled;
            std::vector<unsigned> which;
            for (unsigned i = 0; i < kBurst; ++i)
                if (!answered[i] && fds[i] >= 0) {
                    polled.push_back({fds[i], POLLIN, 0});
                    which.push_back(i);
                }
            ::poll(polled.data(), polled.size(), 100);
            for (std::size_t k = 0; k < polled.size(); ++k)
                if (polled[k].revents != 0) {
                    answered[which[k]] = true;
                    --left;
                }
        }
        // What TCP sent again, where the system tells it (qemu-user's
        // TCP_INFO has only its first 4 bytes).
        unsigned sent_again = 0;
        unsigned told = 0;
        for (int fd : fds) {
            tcp_info info{};
            socklen_t len = sizeof(info);
            if (fd >= 0 && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
                len >= offsetof(tcp_info, tcpi_total_retrans) + sizeof(info.tcpi_total_retrans)) {
                ++told;
                sent_again += info.tcpi_total_retrans > 0 ? 1 : 0;
            }
        }
        if (told == 0)
            std::printf("guard: a burst of %u: the system does not tell what TCP sent again\n",
                        kBurst);
        EXPECT_EQ(left, 0u) << "connections the host never answered";
        EXPECT_EQ(sent_again, 0u) << "connection requests sent again, of " << told;
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
#endif
}

// 64 clients on one address used to make 62 password (or keyboard-
// interactive) guesses a second over SSH: each connection waited its own
// second after a failure, and nothing bounded the connections of an
// address.  They now wait in the shared admission (4 per address) and each
// failure waits the address's delay, which grows with its failures.
TEST_F(SshGuard, SixtyFourGuessingClientsOnOneAddressMakeFewGuesses) {
#ifdef VX_HOST_HAS_SSH
    // Room for every guesser as a session, were they counted as sessions.
    start_host({"--max-sessions", "64"});
    constexpr auto kGuessing = 8s;
    const Clock::time_point stop = Clock::now() + kGuessing;
    std::atomic<unsigned> failures{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 64; ++i) {
        guessers.emplace_back([&, i] {
            while (Clock::now() < stop) {
                ssh_session s = ssh_from("127.0.0.2", ssh);
                if (s == nullptr) {
                    std::this_thread::sleep_for(20ms);
                    continue;
                }
                const std::string guess = "guess" + std::to_string(i);
                while (Clock::now() < stop) {
                    int rc = i % 2 == 0 ? ssh_userauth_password(s, nullptr, guess.c_str())
                                        : kbdint_login(s, guess);
                    if (rc != SSH_AUTH_DENIED)
                        break;
                    ++failures;
                }
                ssh_disconnect(s);
                ssh_free(s);
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    // Meanwhile the real user, from another address.
    std::this_thread::sleep_for(3s);
    std::string why;
    double took = vx_test::ssh_login(ssh, why);
    EXPECT_GE(took, 0) << why;
    EXPECT_LT(took, vx_test::kLoginLimit);
    for (std::thread &t : guessers)
        t.join();
    std::printf("guard: ssh, 64 guessing clients on one address: %u failures in 8 s (%.1f a "
                "second); the real user logged in after %.2f s\n",
                failures.load(), failures.load() / 8.0, took);
    EXPECT_LT(failures.load(), 5u * 8u) << failures.load() << " failures in 8 s";
    EXPECT_GT(failures.load(), 0u);
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
#endif
}

// The delay after a failed login grows with the failures of the address
// over either transport: three failures over telnet make the next one over
// SSH wait 4 s (it used to wait its own second), while another address
// still waits one.
TEST_F(SshGuard, FailuresOverTelnetSlowTheSameAddressOverSsh) {
#ifdef VX_HOST_HAS_SSH
    start_host();
    int fd = vx_test::connect_from("127.0.0.3", telnet);
    ASSERT_GE(fd, 0);
    Reader r(fd);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(r.until("User:", 20000ms)) << r.got();
        ASSERT_TRUE(write_all(fd, "valdrex\r") && r.until("Password:") &&
                    write_all(fd, "wrong\r"));
        ASSERT_TRUE(r.until("Login failed", 20000ms)) << r.got();
        r.take(r.got().find("Login failed") + 12); // the next "User:" may have come with it
    }
    ::close(fd);

    auto one_failure = [&](const std::string &source) {
        ssh_session s = ssh_from(source, ssh);
        if (s == nullptr)
            return -1.0;
        Clock::time_point start = Clock::now();
        int rc = ssh_userauth_password(s, nullptr, "wrong");
        double took = vx_test::seconds_since(start);
        ssh_disconnect(s);
        ssh_free(s);
        return rc == SSH_AUTH_DENIED ? took : -1.0;
    };
    double same = one_failure("127.0.0.3");
    double other = one_failure("127.0.0.4");
    std::printf("guard: an SSH failure after 3 over telnet from its address waited %.2f s, "
                "from another address %.2f s\n", same, other);
    EXPECT_GE(same, 3.5);
    EXPECT_GE(other, 0.9);
    EXPECT_LT(other, same);
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
#endif
}

// Telnet used to listen on IPv4 alone, and --bind took only IPv4 and only
// for telnet (SSH listened on every address whatever it said).  Both now
// listen on IPv6 and IPv4 by default, and --bind gives both one address of
// either kind.
TEST_F(SshGuard, BothTransportsListenOnIpv6AndIpv4AndBindTakesEither) {
#ifdef VX_HOST_HAS_SSH
    if (vx_test::connect_to("::1", 9) < 0 && errno == EADDRNOTAVAIL)
        GTEST_SKIP() << "no IPv6 loopback";
    start_host();
    for (const char *address : {"::1", "127.0.0.1"}) {
        SCOPED_TRACE(address);
        std::string why;
        EXPECT_GE(vx_test::telnet_login(telnet, why, address), 0) << why;
        EXPECT_GE(vx_test::ssh_login(ssh, why, address), 0) << why;
    }
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);

    struct Case {
        const char *bind;
        const char *served;
        const char *not_served;
    };
    for (const Case &c : {Case{"::1", "::1", "127.0.0.1"}, Case{"127.0.0.1", "127.0.0.1", "::1"}}) {
        SCOPED_TRACE(c.bind);
        Host bound;
        ASSERT_TRUE(bound.start({"--no-console", "--telnet", "0", "--ssh", "0", "--bind", c.bind,
                                 "--host-key", dir.file("host_key"), "--logo", "/dev/null",
                                 "--password-digest", vx_test::kDigestOfPw}));
        uint16_t t = bound.telnet_port();
        uint16_t s = ssh_port(bound);
        ASSERT_NE(t, 0) << bound.err().got();
        ASSERT_NE(s, 0) << bound.err().got();
        std::string why;
        EXPECT_GE(vx_test::telnet_login(t, why, c.served), 0) << why;
        EXPECT_GE(vx_test::ssh_login(s, why, c.served), 0) << why;
        for (uint16_t port : {t, s}) {
            int fd = vx_test::connect_to(c.not_served, port);
            EXPECT_LT(fd, 0) << "port " << port << " answers on " << c.not_served;
            if (fd >= 0)
                ::close(fd);
        }
        EXPECT_TRUE(bound.signal(SIGTERM));
        EXPECT_EQ(bound.wait(), 0);
    }
#endif
}

} // namespace
