// The editor's private part: the terminal's size and the captured output.
#include "term/rl_extra.hpp"

#include <cstdlib>
#include <new>

#include "core/alloc.hpp"
#include "vx-cli/cli_tty.h"

namespace cli::detail {

namespace {

// The private part follows the public record in the same block.
constexpr std::size_t kExtraOffset =
    (sizeof(cli_rl_t) + alignof(rl_extra) - 1) / alignof(rl_extra) * alignof(rl_extra);

ssize_t to_capture(void *cookie, const char *buf, std::size_t size) {
    auto *extra = static_cast<rl_extra *>(cookie);
    if (output_sink *sink = extra->capture.load(std::memory_order_relaxed); sink != nullptr)
        sink->write(buf, size);
    return static_cast<ssize_t>(size);
}

uint32_t packed(uint16_t cols, uint16_t rows) noexcept {
    return static_cast<uint32_t>(cols) << 16 | rows;
}

} // namespace

cli_rl_t *rl_alloc() noexcept {
    static_assert(alignof(rl_extra) <= alignof(std::max_align_t));
    void *block = mem_calloc(1, kExtraOffset + sizeof(rl_extra));
    if (block == nullptr)
        return nullptr;
    auto *rl = static_cast<cli_rl_t *>(block);
    auto *extra = new (static_cast<char *>(block) + kExtraOffset) rl_extra();
    extra->direct.attach(rl);
    return rl;
}

void rl_free(cli_rl_t *rl) noexcept {
    if (rl == nullptr)
        return;
    rl_extra &extra = extra_of(rl);
    if (extra.capture_stream != nullptr)
        std::fclose(extra.capture_stream);
    extra.~rl_extra();
    std::free(rl);
}

rl_extra &extra_of(cli_rl_t *rl) noexcept {
    return *std::launder(reinterpret_cast<rl_extra *>(reinterpret_cast<char *>(rl) + kExtraOffset));
}

void tell_size(cli_rl_t *rl, uint16_t cols, uint16_t rows) noexcept {
    session_size &s = extra_of(rl).size;
    s.told.store(packed(cols, rows), std::memory_order_relaxed);
    s.terminal.store(true, std::memory_order_release);
}

screen screen_of(cli_rl_t *rl) noexcept {
    session_size &s = extra_of(rl).size;
    {
        std::lock_guard<std::mutex> lock(s.feed_mutex);
        if (!s.feed_looked_up && rl->tty != nullptr) {
            s.feed_looked_up = true;
            s.feed = feed_of(cli_tty_get_istream(rl->tty));
            if (s.feed != nullptr)
                s.terminal.store(true, std::memory_order_release);
        }
        if (s.feed != nullptr) {
            uint32_t serial = 0;
            const uint32_t size = s.feed->current(serial);
            // The newest size wins, whether the feed or the host told it.
            if (serial != s.feed_serial) {
                s.feed_serial = serial;
                s.told.store(size, std::memory_order_relaxed);
            }
        }
    }
    screen out;
    out.terminal = s.terminal.load(std::memory_order_acquire);
    const uint32_t told = s.told.load(std::memory_order_relaxed);
    const int32_t length = s.length.load(std::memory_order_relaxed);
    const int32_t width = s.width.load(std::memory_order_relaxed);
    out.rows = length >= 0 ? static_cast<uint32_t>(length) : (told & 0xFFFF);
    out.cols = width >= 0 ? static_cast<uint32_t>(width) : (told >> 16);
    return out;
}

bool captured_printf(cli_rl_t *rl, const char *fmt, va_list ap, int32_t &n) noexcept {
    rl_extra &extra = extra_of(rl);
    // Another thread's output (the session timeout's message) is not the
    // key action's: it goes to the terminal as it comes.
    if (extra.capture.load(std::memory_order_acquire) == nullptr ||
        !pthread_equal(extra.capture_owner.load(std::memory_order_relaxed), pthread_self()) ||
        extra.paging.waiting())
        return false;
    if (extra.capture_stream == nullptr) {
        cookie_io_functions_t io{};
        io.write = to_capture;
        extra.capture_stream = fopencookie(&extra, "w", io);
        if (extra.capture_stream == nullptr)
            return false;
        // Each write goes to the capture as it is, without a copy.
        std::setvbuf(extra.capture_stream, nullptr, _IONBF, 0);
    }
    // The terminal's own formatting and line-end translation, into the
    // capture instead of the stream.
    cli_tty_t through = *rl->tty;
    through.ostream = extra.capture_stream;
    n = cli_tty_vprintf(&through, fmt, ap);
    std::fflush(extra.capture_stream);
    return true;
}

output_capture::output_capture(cli_rl_t *rl, output_sink *sink) noexcept : rl_(rl) {
    rl_extra &extra = extra_of(rl);
    extra.capture_owner.store(pthread_self(), std::memory_order_relaxed);
    extra.capture.store(sink, std::memory_order_release);
}

output_capture::~output_capture() {
    extra_of(rl_).capture.store(nullptr, std::memory_order_release);
}

} // namespace cli::detail
