// The telnet transport: the listening socket, the accept, the fixed option
// negotiation with its one-second drain, and the two streams of a
// connection (or standard error, for the eCos variant).
//
// Negotiation sent at the start of every connection:
//
//   FF FB 03   IAC WILL SUPPRESS-GO-AHEAD
//   FF FB 01   IAC WILL ECHO
//   FF FD 03   IAC DO SUPPRESS-GO-AHEAD
//   FF FD 01   IAC DO ECHO
//
// Whatever the client sends during the following second (its answers, and
// anything typed) is read and thrown away; after that the connection is a
// plain byte stream.  With the window size option on, the offer follows
// the negotiation and the client's bytes go through its parser
// (transport/telnet_naws.hpp).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "core/check.hpp"
#include "core/status.hpp"
#include "transport/server_ops.hpp"
#include "transport/telnet_naws.hpp"
#include "vx-cli/cli_telnet.h"

using cli::detail::code;
using cli::detail::discard_unread;
using cli::detail::status;
using cli::detail::telnet_input;

namespace {

constexpr unsigned char kNego[] = {0xFF, 0xFB, 0x03, 0xFF, 0xFB, 0x01,
                                   0xFF, 0xFD, 0x03, 0xFF, 0xFD, 0x01};
constexpr int kBacklog = 50;
constexpr std::size_t kInputBlock = 4096;
constexpr uint32_t kClosed = 0xFFFFFFFFu;

// Closes the half-made socket and reports the step that failed.
int32_t listen_fail(int fd, const char *message) noexcept {
    ::close(fd);
    std::puts(message);
    return -1;
}

timespec monotonic_now() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// What is left of the budget that ends at `deadline`, never negative.
timespec time_left(const timespec &deadline) noexcept {
    timespec now = monotonic_now();
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1000000000L;
        --left.tv_sec;
    }
    if (left.tv_sec < 0)
        left = timespec{0, 0};
    return left;
}

// The drain of read_nego(); each byte read also goes to the parser, when
// there is one.
uint32_t drain(int32_t fd, telnet_input *parser) noexcept {
    // One second for the whole drain: every wait gets only what the waits
    // before it left.  poll rather than select, which cannot watch a
    // descriptor at or above FD_SETSIZE.
    timespec deadline = monotonic_now();
    deadline.tv_sec += 1;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        timespec left = time_left(deadline);
        int ready = ::ppoll(&p, 1, &left, nullptr);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (p.revents & POLLNVAL) != 0)
            return 0;
        unsigned char byte;
        ssize_t n = ::read(fd, &byte, 1);
        if (n == 0)
            return kClosed;
        // A failing read counts as a byte read: the drain goes on.
        if (n == 1 && parser != nullptr)
            parser->take(&byte, 1);
    }
}

// The negotiation, shared by both variants: status::ok, or
// status::not_possible when the client left.
// With a parser, the window size option is offered too.
uint32_t negotiate(int32_t fd, telnet_input *parser = nullptr) noexcept {
    send_nego(fd);
    if (parser != nullptr)
        cli::detail::send_naws_offer(fd);
    return code(drain(fd, parser) == kClosed ? status::not_possible : status::ok);
}

} // namespace

extern "C" {

uint16_t g_telnet_port = 23;
int32_t g_ecos_client = 0;

void cli_telnet_port_set(uint16_t port) noexcept {
    std::atomic_ref<uint16_t>(g_telnet_port).store(port);
}

int32_t cli_telnet_init(void) noexcept {
    // Close-on-exec: a command the library runs (the kernel-log relay) must
    // not keep the port or a connection open in its child.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        return listen_fail(fd, "cli telnet setsockopt Fail ");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(std::atomic_ref<uint16_t>(g_telnet_port).load());
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0)
        return listen_fail(fd, "cli telnet bind Fail ");
    if (::listen(fd, kBacklog) != 0)
        return listen_fail(fd, "cli telnet listen Fail ");
    return fd;
}

int32_t cli_telnet_accept(int32_t listen_fd) noexcept {
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        std::printf("Accepted Connection Fail %d \n", fd);
        return -1;
    }
    // inet_ntop into our own buffer: several threads may accept at once,
    // and inet_ntoa's static buffer is shared.
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    std::printf("Accepted Connection From %d: %s \n", fd, text);
    return fd;
}

void send_nego(int32_t fd) noexcept {
    cli::detail::write_fully(fd, kNego, sizeof(kNego));
}

uint32_t read_nego(int32_t fd) noexcept {
    return drain(fd, nullptr);
}

uint32_t cli_telnet_open(int32_t fd, FILE **in, FILE **out) noexcept {
    CLI_CHECK_ARG(in != nullptr && out != nullptr, code(status::bad_argument));
    // The parser of the client's telnet commands, with the window size
    // option on; the input stream owns it once made.
    std::unique_ptr<telnet_input, decltype(&cli::detail::telnet_input_delete)> parser(
        cli::detail::naws_on() ? cli::detail::telnet_input_new() : nullptr,
        cli::detail::telnet_input_delete);
    if (cli::detail::naws_on() && parser == nullptr)
        return code(status::not_possible);
    if (negotiate(fd, parser.get()) != 0)
        return code(status::not_possible);
    int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0)
        return code(status::not_possible);
    // The output stream first: when either stream cannot be made, undoing
    // it then never closes the caller's descriptor, which stays with the
    // caller as after a failed negotiation, and the duplicate never leaks.
    FILE *o = ::fdopen(dup_fd, "w+");
    FILE *i = nullptr;
    if (o != nullptr && parser != nullptr) {
        i = cli::detail::telnet_input_stream(fd, parser.get());
        if (i != nullptr)
            parser.release();
    } else if (o != nullptr) {
        i = ::fdopen(fd, "a+");
    }
    if (i == nullptr) {
        if (o != nullptr)
            std::fclose(o);
        else
            ::close(dup_fd);
        std::puts("cli telnet open fail");
        return code(status::not_possible);
    }
    // The output unbuffered: every byte written goes out at once.  The input
    // is read in blocks of whatever has arrived (a read never waits for a
    // block to fill, so the editor still sees each byte as soon as it
    // arrives), one read for a pasted line or a flood rather than one per
    // byte.
    std::setvbuf(i, nullptr, _IOFBF, kInputBlock);
    std::setbuf(o, nullptr);
    // An interactive connection: small writes (an echoed key, a prompt) are
    // sent at once instead of waiting for the client's delayed
    // acknowledgement of the previous one.  Not a socket, or not TCP: no
    // matter.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    *in = i;
    *out = o;
    return 0;
}

void cli_telnet_close(int32_t, FILE **in, FILE **out) noexcept {
    CLI_CHECK_ARG_VOID(in != nullptr && out != nullptr);
    // Each stream owns one descriptor: the connection's and its duplicate.
    // The client's unread bytes go first (the window size option's stream
    // has no descriptor of its own to show and drops them as it closes).
    if (*in != nullptr) {
        if (int fd = fileno(*in); fd >= 0)
            discard_unread(fd);
        std::fclose(*in);
    }
    if (*out != nullptr)
        std::fclose(*out);
    *in = nullptr;
    *out = nullptr;
}

uint32_t cli_telnet_ecos_open(int32_t fd, FILE **in, FILE **out) noexcept {
    CLI_CHECK_ARG(in != nullptr && out != nullptr, code(status::bad_argument));
    if (negotiate(fd) != 0)
        return code(status::not_possible);
    *in = stderr;
    *out = stderr;
    std::atomic_ref<int32_t>(g_ecos_client).store(fd);
    return 0;
}

void cli_telnet_ecos_close(int32_t fd, FILE **, FILE **) noexcept {
    std::atomic_ref<int32_t>(g_ecos_client).store(-1);
    discard_unread(fd);
    ::close(fd);
}

int32_t cli_telnet_get_ecos_fd(void) noexcept {
    return std::atomic_ref<int32_t>(g_ecos_client).load();
}

void cli_init_telnet_server(cli_server_ops_t *ops) noexcept {
    CLI_CHECK_ARG_VOID(ops != nullptr);
    cli::detail::set_server_ops(*ops, cli_telnet_init, cli_telnet_open, cli_telnet_close,
                                cli_telnet_accept);
}

void cli_init_ecos_telnet_server(cli_server_ops_t *ops) noexcept {
    CLI_CHECK_ARG_VOID(ops != nullptr);
    cli::detail::set_server_ops(*ops, cli_telnet_init, cli_telnet_ecos_open, cli_telnet_ecos_close,
                                cli_telnet_accept);
}

} // extern "C"
