// Telnet's window size option, and the client's telnet commands kept out of
// the session's input.
#include "transport/telnet_naws.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "core/alloc.hpp"
#include "vx-cli/cli_output.h"

namespace {

// Filters telnet commands out of a client's byte stream and turns window size reports into feed
// updates. A FILE made with fopencookie reads the descriptor through read_client, which hands each
// chunk to telnet_input::take; take compacts the data bytes in place and publishes a finished size
// report. The parser keeps its state between calls, so one parser must see a connection's bytes in
// order. Closing the FILE also ends the descriptor and the parser.
constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;
constexpr unsigned char kNaws = 31;
constexpr unsigned char kOffer[] = {kIac, 253, kNaws}; // IAC DO NAWS

// Relaxed order is enough because the flag stands alone: no other data is handed over through it.
std::atomic<bool> naws{false};

struct stream_state {
    int fd;
    cli::detail::telnet_input *input;
};

// Returning 0 would tell stdio that the input has ended, so a chunk that held nothing but commands
// leads to another read instead. End of input and errors other than EINTR are passed on.
ssize_t read_client(void *cookie, char *buf, std::size_t size) {
    auto *s = static_cast<stream_state *>(cookie);
    for (;;) {
        ssize_t n = ::read(s->fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n;
        // Bytes that were all telnet commands: wait for the next ones.
        std::size_t data = s->input->take(reinterpret_cast<unsigned char *>(buf),
                                          static_cast<std::size_t>(n));
        if (data > 0)
            return static_cast<ssize_t>(data);
    }
}

int close_client(void *cookie) {
    auto *s = static_cast<stream_state *>(cookie);
    // The feed is a member of the parser, so it is detached while the parser still exists; the
    // drain likewise needs the descriptor still open.
    cli::detail::feed_detach(&s->input->feed());
    cli::detail::discard_unread(s->fd);
    int rc = ::close(s->fd);
    cli::detail::telnet_input_delete(s->input);
    s->~stream_state();
    std::free(s);
    return rc;
}

} // namespace

namespace cli::detail {

bool naws_on() noexcept {
    return naws.load(std::memory_order_relaxed);
}

// out never passes i, so writing in place cannot overwrite a byte not yet examined. For example
// 'a' 255 251 31 'b' goes through data, command, option and back to data, leaving 'a' 'b' and a
// result of 2.
std::size_t telnet_input::take(unsigned char *bytes, std::size_t len) noexcept {
    std::size_t out = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const unsigned char c = bytes[i];
        switch (state_) {
        case state::data:
            if (c == kIac)
                state_ = state::command;
            else
                bytes[out++] = c;
            break;
        case state::command:
            if (c == kIac) {
                bytes[out++] = c;
                state_ = state::data;
            } else if (c == kSb) {
                state_ = state::sub_option;
            } else if (c >= kWill && c <= kDont) {
                state_ = state::option;
            } else {
                state_ = state::data; // a command of its own (NOP, GA, ...)
            }
            break;
        case state::option:
            state_ = state::data;
            break;
        case state::sub_option:
            option_ = c;
            sub_len_ = 0;
            state_ = state::sub_data;
            break;
        case state::sub_data:
            if (c == kIac) {
                state_ = state::sub_command;
            } else {
                if (sub_len_ < sizeof(sub_))
                    sub_[sub_len_] = c;
                // The count runs on past the four stored bytes, so an overlong body fails the
                // length test at its end instead of passing as its first four bytes.
                ++sub_len_;
            }
            break;
        case state::sub_command:
            if (c == kIac) {
                // A doubled 255 inside the subnegotiation is one data byte.
                if (sub_len_ < sizeof(sub_))
                    sub_[sub_len_] = c;
                ++sub_len_;
                state_ = state::sub_data;
            } else if (c == kSe) {
                subnegotiation_end();
                state_ = state::data;
            } else {
                // A subnegotiation cut short by another command.
                state_ = c == kSb ? state::sub_option
                                  : (c >= kWill && c <= kDont ? state::option : state::data);
            }
            break;
        }
    }
    return out;
}

void telnet_input::subnegotiation_end() noexcept {
    if (option_ != kNaws || sub_len_ != sizeof(sub_))
        return;
    // The high byte comes first: 0 80 0 24 gives width 80 and height 24, and a pair 1 44 gives 256
    // + 44 = 300.
    feed_.publish(static_cast<uint16_t>(sub_[0] << 8 | sub_[1]),
                  static_cast<uint16_t>(sub_[2] << 8 | sub_[3]));
}

telnet_input *telnet_input_new() noexcept {
    void *p = mem_calloc(1, sizeof(telnet_input));
    return p != nullptr ? new (p) telnet_input() : nullptr;
}

void telnet_input_delete(telnet_input *input) noexcept {
    if (input == nullptr)
        return;
    input->~telnet_input();
    std::free(input);
}

void write_fully(int fd, const unsigned char *bytes, std::size_t len) noexcept {
    std::size_t sent = 0;
    while (sent < len) {
        ssize_t n = ::write(fd, bytes + sent, len - sent);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 also ends the loop, since retrying without progress could spin forever.
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

void send_naws_offer(int fd) noexcept {
    write_fully(fd, kOffer, sizeof(kOffer));
}

std::FILE *telnet_input_stream(int fd, telnet_input *input) noexcept {
    void *p = mem_calloc(1, sizeof(stream_state));
    if (p == nullptr)
        return nullptr;
    auto *s = new (p) stream_state{fd, input};
    cookie_io_functions_t io{};
    io.read = read_client;
    io.close = close_client;
    std::FILE *f = fopencookie(s, "r", io);
    if (f == nullptr) {
        s->~stream_state();
        std::free(s);
        return nullptr;
    }
    feed_attach(f, &input->feed());
    return f;
}

void discard_unread(int fd) noexcept {
    char sink[256];
    // MSG_DONTWAIT makes recv fail once nothing is queued, so the drain does not wait for the
    // client.
    while (::recv(fd, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
}

} // namespace cli::detail

extern "C" {

void cli_telnet_naws_enable(uint8_t on) noexcept {
    naws.store(on != 0, std::memory_order_relaxed);
}

} // extern "C"
