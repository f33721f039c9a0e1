#include "ssh/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli::ssh {

namespace {

// As deep as the system allows: a burst of connections (many clients at
// once, or a flood of them) waits in the kernel for the accepting thread,
// which answers each at once, instead of having its connection requests
// dropped and sent again by the clients a second or more later.
constexpr int kBacklog = SOMAXCONN;

int try_listen(const addrinfo &ai, bool dual_stack, std::string &error) {
    int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    int one = 1;
    int zero = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // IPV6_V6ONLY is set explicitly both ways, because its default is a system setting. "::" gets
    // 0 and so takes IPv4 clients too; a specific address such as "::1" gets 1.
    if (ai.ai_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, dual_stack ? &zero : &one, sizeof(int));
    if (::bind(fd, ai.ai_addr, ai.ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
        // The reason is copied before close(), which may change errno.
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int listen_on(const std::string &address, uint16_t port, std::string &error) {
    const std::string where = address.find(':') != std::string::npos
                                  ? "[" + address + "]:" + std::to_string(port)
                                  : address + ":" + std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST keeps getaddrinfo from asking a name server, so a host name fails at once
    // instead of blocking the start.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        error = "'" + address + "' is not a numeric IPv4 or IPv6 address";
        return -1;
    }
    const bool any6 = address == "::";
    std::string why;
    int fd = try_listen(*found, any6, why);
    ::freeaddrinfo(found);
    if (fd < 0 && any6) {
        // A system without IPv6: every IPv4 address.
        std::string again;
        // The recursion ends after one step, since this address is not "::". If it fails as well,
        // the reason reported is that of the first attempt.
        int v4 = listen_on("0.0.0.0", port, again);
        if (v4 >= 0)
            return v4;
    }
    if (fd < 0)
        error = "cannot listen on " + where + ": " + why;
    return fd;
}

uint16_t bound_port(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return 0;
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
    return 0;
}

namespace {

void peer_parts(int fd, std::string &address, std::string &port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    char host[NI_MAXHOST] = "?";
    char serv[NI_MAXSERV] = "?";
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        ::getnameinfo(reinterpret_cast<const sockaddr *>(&addr), len, host, sizeof(host), serv,
                      sizeof(serv), NI_NUMERICHOST | NI_NUMERICSERV);
    address = host;
    // An IPv4 client of a socket that listens on both shows as IPv4.
    if (address.rfind("::ffff:", 0) == 0 && address.find('.') != std::string::npos)
        address.erase(0, 7);
    port = serv;
}

} // namespace

std::string peer_name(int fd) {
    std::string address;
    std::string port;
    peer_parts(fd, address, port);
    return address + " port " + port;
}

std::string peer_address(int fd) {
    std::string address;
    std::string port;
    peer_parts(fd, address, port);
    return address;
}

} // namespace cli::ssh
