// The server's listening socket.
#pragma once

#include <cstdint>
#include <string>

namespace cli::ssh {

// A non-blocking TCP socket listening on the numeric address ("::": every
// IPv6 and IPv4 address, or every IPv4 address where the system has no
// IPv6) and the port (0: a free one); -1 with the reason in error.
int listen_on(const std::string &address, uint16_t port, std::string &error);

// The port a socket is bound to; 0 when it has none.
uint16_t bound_port(int fd);

// The peer of a connected socket, as "ADDRESS port N".
std::string peer_name(int fd);
// Its address alone (numeric; an IPv4 client of a socket that listens on
// both shows as IPv4); "?" when there is none.
std::string peer_address(int fd);

} // namespace cli::ssh
