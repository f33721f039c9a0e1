// Terminal sizes learnt by the transports, by input stream.
#include "term/size_feed.hpp"

#include <sys/ioctl.h>
#include <termios.h>

#include <mutex>

namespace {

// Passes window sizes from a transport to the session that looks up the feed by input stream. The
// mutex guards the list and its links; the sizes themselves travel through atomics.
std::mutex registry_mutex;
cli::detail::size_feed *registry = nullptr;

} // namespace

namespace cli::detail {

void size_feed::publish(uint16_t cols, uint16_t rows) noexcept {
    // 80 columns by 24 rows become 0x00500018; one word keeps columns and rows of different sizes
    // from mixing.
    packed_.store(static_cast<uint32_t>(cols) << 16 | rows, std::memory_order_relaxed);
    // Raised after the store, so a reader that acquires this serial gets that size or a newer one.
    serial_.fetch_add(1, std::memory_order_release);
}

uint32_t size_feed::current(uint32_t &serial) noexcept {
    // The mark is cleared before the ioctl, so a signal during the read sets it again for the next
    // call.
    if (winsize_fd_ >= 0 && stale_.exchange(false, std::memory_order_acq_rel)) {
        uint16_t cols = 0;
        uint16_t rows = 0;
        if (read_window_size(winsize_fd_, cols, rows))
            publish(cols, rows);
    }
    serial = serial_.load(std::memory_order_acquire);
    return packed_.load(std::memory_order_relaxed);
}

bool read_window_size(int fd, uint16_t &cols, uint16_t &rows) noexcept {
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0)
        return false;
    cols = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

void feed_attach(std::FILE *stream, size_feed *feed) noexcept {
    std::lock_guard<std::mutex> lock(registry_mutex);
    feed->stream_ = stream;
    feed->next_ = registry;
    registry = feed;
}

void feed_detach(size_feed *feed) noexcept {
    std::lock_guard<std::mutex> lock(registry_mutex);
    // Walks the links themselves, so removing the head needs no special case.
    for (size_feed **p = &registry; *p != nullptr; p = &(*p)->next_) {
        if (*p == feed) {
            *p = feed->next_;
            break;
        }
    }
    feed->stream_ = nullptr;
    feed->next_ = nullptr;
}

size_feed *feed_of(std::FILE *stream) noexcept {
    std::lock_guard<std::mutex> lock(registry_mutex);
    for (size_feed *f = registry; f != nullptr; f = f->next_)
        if (f->stream_ == stream)
            return f;
    return nullptr;
}

} // namespace cli::detail
