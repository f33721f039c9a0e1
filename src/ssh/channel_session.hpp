// One session of the library on an SSH channel: the pair of streams that
// the session reads and writes, over the channel (port), and the run of
// the session itself, interactive ("shell") or a script ("exec").
//
//   channel_session session(port, setup);
//   session.run();                        // on the connection's thread
//   send exit status session.exit_status(), stderr session.report()
//
// Input: the client's bytes, with a line feed that follows no carriage
// return made one (CR, LF and CR LF all end a line), or for "exec" the
// keys of the script, one line at a time (each line's echo held until it
// has run, then sent as the history keeps it, secret words masked; a
// script holding a NUL starts no session).  Output: written to the channel
// as the client's window takes it, the answers to keys that came together
// (a pasted line) sent together before the session waits again; output of
// other threads (the host's idle timer printing its message) waits in a
// small buffer for the session's thread.  The session also ends when the
// server stops, when the client has taken no output for the send timeout,
// and, when the host gives it no idle timer, after the idle time without
// Enter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ssh/exec_script.hpp"
#include "ssh/port.hpp"
#include "vx-cli/cli_shell.h"

namespace cli::ssh {

class channel_session {
  public:
    struct setup {
        uint8_t privilege = 1;
        std::optional<std::string> command; // "exec": its text; none: "shell"
        uint32_t idle_ms = 0;               // 0: only the host's idle timer
        uint32_t send_timeout_ms = 10000;   // 0: no limit
        uint32_t cols = 0;                  // from "pty-req"; 0: unknown
        uint32_t rows = 0;
        std::string account; // for the session list: who and from where
        std::string peer;
    };

    channel_session(port &port, setup setup);
    ~channel_session();
    channel_session(const channel_session &) = delete;
    channel_session &operator=(const channel_session &) = delete;

    // Runs the session to its end on the calling thread.
    void run();
    // A new terminal size ("window-change"); on the session's thread.
    void resize(uint32_t cols, uint32_t rows);

    // 0, or 1 when a line of the script failed.
    int exit_status() const { return script_ ? script_->status() : 0; }
    // The script's failures for the client's standard error; "" when none.
    std::string report() const { return script_ ? script_->report() : ""; }
    // The client took no more output: it is gone or has stopped reading.
    bool output_failed() const { return output_failed_; }

    // The longest a session waits in one go before it looks again at its
    // editor (a timeout of the host's timer) and at the server.
    static constexpr int kPollMs = 250;
    // Output of other threads kept at most: the timeout message fits.
    static constexpr std::size_t kPendingMax = 4096;

  private:
    using clock = std::chrono::steady_clock;

    static ssize_t read_cookie(void *cookie, char *buf, std::size_t size);
    static ssize_t write_cookie(void *cookie, const char *data, std::size_t size);
    static uint32_t enter_key(cli_rl_t *rl, int32_t key);
    static void on_line(cli_shell_t *shell, const char *line, uint32_t code, void *ctx);

    ssize_t read_input(char *buf, std::size_t size);
    ssize_t write_output(const char *data, std::size_t size);
    // Reads the client's bytes into buf, line ends made CR; how many.
    std::size_t take_client_bytes(char *buf, std::size_t size);
    // Sends the answers to keys held so far, then all of data; false once
    // the channel takes no more.
    bool send_all(const char *data, std::size_t size);
    // Sends the answers to keys held so far; false as send_all.
    bool flush_batch();
    // Sends all of data as it is; false once the channel takes no more.
    bool send_out(const char *data, std::size_t size);
    void flush_pending();
    bool editor_closed() const;
    // The idle time has run out for a session without the host's timer.
    bool idle_expired() const;

    // A script's echo of a line is held until its Enter has run it, and
    // then goes out as the history keeps the line, its secret words
    // masked; with it, what the line printed (a little at most: at
    // kHeldMax the echo goes out with every word after the first masked).
    void hold_line();
    void line_entered(bool empty);
    void release_line(const char *masked, bool flush = true);
    static constexpr std::size_t kHeldMax = 1 << 20;

    port &port_;
    setup setup_;
    std::optional<exec_script> script_;
    std::thread::id owner_;
    cli_shell_t *shell_ = nullptr;
    FILE *in_ = nullptr;
    FILE *out_ = nullptr;

    bool last_was_cr_ = false;
    bool input_ended_ = false;
    bool output_failed_ = false;
    clock::time_point last_enter_;

    bool holding_ = false;     // a script line's output is held
    bool entered_ = false;     // its Enter has come: held_ begins with its echo
    std::size_t echo_len_ = 0; // the length of that echo
    bool entered_empty_ = false; // the line was empty at its Enter
    std::string typed_;        // the keys of the line
    std::string held_;

    // The session's answers to keys, sent before it waits for the client
    // (or at Enter, or when full).
    std::string batch_;
    static constexpr std::size_t kBatchMax = 16384;
    bool in_enter_ = false; // a line's command is running

    std::mutex pending_mutex_;
    std::string pending_; // output of other threads
    std::atomic<bool> has_pending_{false};

    // The streams' buffers: keys come a few at a time; output goes out
    // whole lines and redraws at a time.
    char in_buffer_[256];
    char out_buffer_[4096];
};

} // namespace cli::ssh
