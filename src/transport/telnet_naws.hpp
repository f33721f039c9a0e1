// Telnet's window size option (NAWS, RFC 1073) on the connections that
// cli_telnet_open() makes while the host has it on (cli_output.h).
//
// After the fixed negotiation the server also sends
//
//   FF FD 1F   IAC DO NAWS
//
// and the client answers IAC WILL NAWS and, now and after every change of
// its window,
//
//   FF FA 1F w1 w0 h1 h0 FF F0   IAC SB NAWS width height IAC SE
//
// (16-bit numbers, high byte first; a 255 among them is doubled).  The
// client's bytes then pass through telnet_input both during the drain of
// the first second and afterwards, wherever the commands fall between two
// reads: every telnet command is kept out of the session's input, and the
// window sizes go to the session through the stream's size feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "term/size_feed.hpp"

namespace cli::detail {

bool naws_on() noexcept;

class telnet_input {
  public:
    // Takes the client's bytes in place: the data bytes among them (IAC
    // IAC as one 255) are moved to the front, in order, and counted.
    std::size_t take(unsigned char *bytes, std::size_t len) noexcept;
    size_feed &feed() noexcept { return feed_; }

  private:
    enum class state : uint8_t { data, command, option, sub_option, sub_data, sub_command };
    void subnegotiation_end() noexcept;

    state state_ = state::data;
    uint8_t option_ = 0;
    uint8_t sub_[4] = {};
    uint32_t sub_len_ = 0;
    size_feed feed_;
};

// A parser on the allocation seam, or null; freed with
// telnet_input_delete() (or by the stream made with it).
telnet_input *telnet_input_new() noexcept;
void telnet_input_delete(telnet_input *input) noexcept;

// Writes the bytes, going on after a partial write and an interrupted one;
// another error abandons the rest without a report.
void write_fully(int fd, const unsigned char *bytes, std::size_t len) noexcept;

// Writes IAC DO NAWS.
void send_naws_offer(int fd) noexcept;

// The input stream of a connection whose bytes go through the parser: it
// owns the parser from then on, and its fclose() drops what the client
// sent unread and closes the descriptor.  The parser's feed is the
// stream's.  Null without memory (the parser stays the caller's).
std::FILE *telnet_input_stream(int fd, telnet_input *input) noexcept;

// Reads and drops what the client has sent and the session has not read,
// such as the LF or NUL of an Enter after "logout".  A socket closed with
// unread bytes is reset instead of closed, and the client then loses the
// session's last output.
void discard_unread(int fd) noexcept;

} // namespace cli::detail
