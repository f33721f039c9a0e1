// The real user of the host's guard tests: logs in over telnet or SSH as
// the built-in account (password "pw") and out again, and says how long
// the login took.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/io.hpp"
#ifdef VX_HOST_HAS_SSH
#include "support/ssh_client.hpp"
#endif

namespace vx_test {

// A crypt(3) digest of the password "pw".
inline const char kDigestOfPw[] =
    "$y$j9T$HjYaiK996IcDoCfr8F5rV0$4QyBDpayCSu4keZ2.xncJRpiXtgnP1YBOPSqvraXyk9";

// How long a real user's login may take in the guard tests: its target is
// 2 s (the telnet negotiation's wait is 1 s of it); the margin is for a
// loaded machine, the sanitizers and emulation, and before the admission
// was shared the login did not go through at all.
#ifdef VX_HOST_EMULATOR
inline constexpr double kLoginLimit = 20.0;
#else
inline constexpr double kLoginLimit = 5.0;
#endif

// A loopback address the host has not heard from, for the `n`th login that
// must be a first one from its address (127.2.0.1 on): what lets it in is
// then the weight of the connections, not a past login.
inline std::string first_login_address(unsigned n) {
    return "127.2." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
}

// A blocking TCP connection to the port on the numeric address (IPv4 or
// IPv6), from the address `from` when one is given; -1 when it cannot be
// made.
inline int connect_to(const std::string &address, uint16_t port, const std::string &from = "") {
    sockaddr_storage to{};
    socklen_t len = 0;
    auto &a4 = reinterpret_cast<sockaddr_in &>(to);
    auto &a6 = reinterpret_cast<sockaddr_in6 &>(to);
    if (::inet_pton(AF_INET, address.c_str(), &a4.sin_addr) == 1) {
        a4.sin_family = AF_INET;
        a4.sin_port = htons(port);
        len = sizeof(a4);
    } else if (::inet_pton(AF_INET6, address.c_str(), &a6.sin6_addr) == 1) {
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(port);
        len = sizeof(a6);
    } else {
        return -1;
    }
    int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && !from.empty()) {
        sockaddr_storage source = to;
        if (to.ss_family == AF_INET) {
            auto &s4 = reinterpret_cast<sockaddr_in &>(source);
            s4.sin_port = 0;
            ::inet_pton(AF_INET, from.c_str(), &s4.sin_addr);
        } else {
            auto &s6 = reinterpret_cast<sockaddr_in6 &>(source);
            s6.sin6_port = 0;
            ::inet_pton(AF_INET6, from.c_str(), &s6.sin6_addr);
        }
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&source), len) != 0) {
            ::close(fd);
            return -1;
        }
    }
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&to), len) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Over telnet to `address` (from `from`, when given): the seconds from the
// connect to the prompt, or a negative number (with `why`) when the login
// did not go through.
inline double telnet_login(uint16_t port, std::string &why,
                           const std::string &address = "127.0.0.1", const std::string &from = "") {
    Clock::time_point start = Clock::now();
    int fd = connect_to(address, port, from);
    if (fd < 0) {
        why = "cannot connect";
        return -1;
    }
    Reader r(fd);
    double took = -1;
    if (!r.until("User:")) {
        why = "no login prompt: \"" + r.got() + "\"";
    } else if (!write_all(fd, "valdrex\r") || !r.until("Password:") || !write_all(fd, "pw\r") ||
               !r.until("Valdrex>")) {
        why = "the login did not go through: \"" + r.got() + "\"";
    } else {
        took = seconds_since(start);
        if (!write_all(fd, "logout\r") || !r.until_end()) {
            why = "the logout did not end the connection";
            took = -1;
        }
    }
    ::close(fd);
    return took;
}

#ifdef VX_HOST_HAS_SSH
// Over SSH to `address` (from `from`, when given), by password, up to the
// prompt of a shell.
inline double ssh_login(uint16_t port, std::string &why, const std::string &address = "127.0.0.1",
                        const std::string &from = "") {
    Clock::time_point start = Clock::now();
    SshClient c;
    if (!c.connect(port, "valdrex", address, from)) {
        why = "no key exchange";
        return -1;
    }
    if (c.login_password("pw") != SSH_AUTH_SUCCESS) {
        why = "the login was refused";
        return -1;
    }
    if (!c.open_shell() || !c.until("Valdrex>")) {
        why = "no shell: \"" + c.got() + "\"";
        return -1;
    }
    double took = seconds_since(start);
    c.write("logout\r");
    return took;
}
#endif

} // namespace vx_test
