// What the library keeps of a session's terminal beside the public record
// of its line editor: the terminal's size, the capture of the output of a
// key action (for the filters of the line and the pager) and the pager.
// It is allocated in one block with the editor by cli_rl_new() (editors
// are always the library's own) and freed with it by cli_rl_delete().
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "term/output_sink.hpp"
#include "term/pager.hpp"
#include "term/size_feed.hpp"
#include "vx-cli/cli_rl.h"

namespace cli::detail {

// The size of the session's terminal: as its transport or host told it
// (cli_shell_term_size_set(), or a feed of the input stream), and as the
// session's own commands set it (terminal length / width), which wins.
struct session_size {
    std::atomic<uint32_t> told{0};       // cols << 16 | rows
    std::atomic<bool> terminal{false};   // a terminal: a size was told, or a feed exists
    std::atomic<int32_t> length{-1};     // "terminal length N", -1 when not given
    std::atomic<int32_t> width{-1};      // "terminal width N", -1 when not given

    std::mutex feed_mutex;
    bool feed_looked_up = false;
    size_feed *feed = nullptr;
    uint32_t feed_serial = 0;
};

// The screen a key action's output is fitted to.
struct screen {
    uint32_t rows = 0;   // 0: unknown or no paging
    uint32_t cols = 0;   // 0: unknown or no limit
    bool terminal = false;
};

struct rl_extra {
    session_size size;
    // The output of cli_rl_printf() goes to `capture` while one is set, when
    // written by the thread that set it.
    std::atomic<output_sink *> capture{nullptr};
    std::atomic<pthread_t> capture_owner{};
    std::FILE *capture_stream = nullptr;
    pager paging;
    terminal_sink direct;
};

// A zeroed editor with its private part, or null without memory; freed
// with rl_free().
cli_rl_t *rl_alloc() noexcept;
void rl_free(cli_rl_t *rl) noexcept;
rl_extra &extra_of(cli_rl_t *rl) noexcept;

// The session's screen now (a newer size of the input stream's feed taken
// first).
screen screen_of(cli_rl_t *rl) noexcept;
// The terminal told its size.
void tell_size(cli_rl_t *rl, uint16_t cols, uint16_t rows) noexcept;

// cli_rl_printf() while the output is captured by this thread: true with
// the count in n, or false to write as usual.
bool captured_printf(cli_rl_t *rl, const char *fmt, va_list ap, int32_t &n) noexcept;

// Captures the output of cli_rl_printf() on this thread into the sink for
// as long as it lives (none with a null sink).
class output_capture {
  public:
    output_capture(cli_rl_t *rl, output_sink *sink) noexcept;
    ~output_capture();
    output_capture(const output_capture &) = delete;
    output_capture &operator=(const output_capture &) = delete;

  private:
    cli_rl_t *rl_;
};

} // namespace cli::detail
