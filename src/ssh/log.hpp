// The server's notices: one line each to the host's log function, or to
// standard output.  No notice ever holds a password.  They go out at a
// bounded rate, whatever clients do to cause them: a burst, then a steady
// rate; what is dropped is counted and told with the next one that goes.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "vx-cli/cli_ssh.h"

namespace cli::ssh {

// A token bucket: kBurst notices at once, then kPerSecond.
class notice_rate {
  public:
    using clock = std::chrono::steady_clock;
    static constexpr unsigned kBurst = 200;
    static constexpr unsigned kPerSecond = 50;

    // True when a notice at `now` may go out.
    bool take(clock::time_point now);

  private:
    double tokens_ = kBurst;
    clock::time_point last_{};
    bool started_ = false;
};

class notice_log {
  public:
    using clock = notice_rate::clock;
    using now_fn = clock::time_point (*)();

    // `now` is the clock of the rate (tests give one of their own).
    notice_log(cli_ssh_log_fn fn, void *ctx, now_fn now = &clock::now);
    void notice(const std::string &message) const noexcept;

  private:
    void emit(const std::string &line) const noexcept;

    struct rate {
        std::mutex mutex;
        notice_rate bucket;
        unsigned long dropped = 0;
    };
    cli_ssh_log_fn fn_;
    void *ctx_;
    now_fn now_;
    // Shared by the copies: the server's context and what it hands on.
    std::shared_ptr<rate> rate_;
};

} // namespace cli::ssh
