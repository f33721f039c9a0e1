// The console's window size.
#include "transport/console_size.hpp"

#include <mutex>

#include "term/size_feed.hpp"
#include "vx-cli/cli_output.h"

namespace {

// One console at a time (its session, default_termios and the accept
// count are process-wide too).
cli::detail::size_feed console_feed;
std::mutex console_mutex;
bool attached = false;

} // namespace

namespace cli::detail {

void console_size_open(std::FILE *in, int out_fd) noexcept {
    uint16_t cols = 0;
    uint16_t rows = 0;
    std::lock_guard<std::mutex> lock(console_mutex);
    if (attached || !read_window_size(out_fd, cols, rows))
        return;
    console_feed.follow(out_fd);
    console_feed.publish(cols, rows);
    feed_attach(in, &console_feed);
    attached = true;
}

void console_size_close() noexcept {
    std::lock_guard<std::mutex> lock(console_mutex);
    if (!attached)
        return;
    feed_detach(&console_feed);
    console_feed.follow(-1);
    attached = false;
}

} // namespace cli::detail

extern "C" {

void cli_console_size_changed(void) noexcept {
    console_feed.mark_stale();
}

} // extern "C"
