// The terminal size that a transport learns for the input stream it made:
// telnet's window size option, the console's window (TIOCGWINSZ, again
// after SIGWINCH).  The session on that stream takes it from there
// (term/rl_extra.hpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace cli::detail {

class size_feed {
  public:
    // A new size, from any thread.
    void publish(uint16_t cols, uint16_t rows) noexcept;
    // The size is to be read again with TIOCGWINSZ on the descriptor (the
    // console's, after SIGWINCH): async-signal-safe.
    void mark_stale() noexcept { stale_.store(true, std::memory_order_release); }
    // The descriptor whose window size this feed follows, -1 for none.
    void follow(int fd) noexcept { winsize_fd_ = fd; }

    // The newest size as cols << 16 | rows, and its serial number (raised
    // with every size, 0 before the first).  Reads the window again first
    // when it is stale.
    uint32_t current(uint32_t &serial) noexcept;

  private:
    friend void feed_attach(std::FILE *, size_feed *) noexcept;
    friend void feed_detach(size_feed *) noexcept;
    friend size_feed *feed_of(std::FILE *) noexcept;

    std::atomic<uint32_t> packed_{0};
    std::atomic<uint32_t> serial_{0};
    std::atomic<bool> stale_{false};
    int winsize_fd_ = -1;
    // The registry's list, under its lock.
    std::FILE *stream_ = nullptr;
    size_feed *next_ = nullptr;
};

// Reads the window size of a terminal descriptor; false when it is not a
// terminal.
bool read_window_size(int fd, uint16_t &cols, uint16_t &rows) noexcept;

// The registry of feeds by input stream.  A feed is attached while its
// stream is open and detached before the stream closes; the session on the
// stream uses it only while it runs.
void feed_attach(std::FILE *stream, size_feed *feed) noexcept;
void feed_detach(size_feed *feed) noexcept;
size_feed *feed_of(std::FILE *stream) noexcept;

} // namespace cli::detail
