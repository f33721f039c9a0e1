// The server's notices and the bound on their rate.
#include "ssh/log.hpp"

#include <algorithm>
#include <cstdio>

namespace cli::ssh {

// Refills for the time since the last call, then spends one token. The bucket starts full, so the
// first call only sets the clock; after 0.1 s it gains 5 tokens, up to 200. A time not later than
// last_ changes nothing, so a clock that steps back cannot take tokens away.
bool notice_rate::take(clock::time_point now) {
    if (!started_) {
        started_ = true;
        last_ = now;
    }
    if (now > last_) {
        double seconds = std::chrono::duration<double>(now - last_).count();
        tokens_ = std::min<double>(kBurst, tokens_ + seconds * kPerSecond);
        last_ = now;
    }
    if (tokens_ < 1.0)
        return false;
    tokens_ -= 1.0;
    return true;
}

notice_log::notice_log(cli_ssh_log_fn fn, void *ctx, now_fn now)
    : fn_(fn), ctx_(ctx), now_(now), rate_(std::make_shared<rate>()) {}

// Takes the token and the drop count under one lock, so each dropped notice is told once. The lock
// is released before the log function runs, so a slow one does not hold up other threads here.
void notice_log::notice(const std::string &message) const noexcept {
    unsigned long dropped = 0;
    {
        std::lock_guard<std::mutex> lock(rate_->mutex);
        if (!rate_->bucket.take(now_())) {
            ++rate_->dropped;
            return;
        }
        dropped = rate_->dropped;
        rate_->dropped = 0;
    }
    // Building this line may throw; the message itself must still go out.
    try {
        if (dropped != 0)
            emit("ssh: " + std::to_string(dropped) + " notices dropped (more than " +
                 std::to_string(notice_rate::kPerSecond) + " a second)");
    } catch (...) {
    }
    emit(message);
}

void notice_log::emit(const std::string &line) const noexcept {
    if (fn_ != nullptr) {
        fn_(ctx_, line.c_str());
        return;
    }
    // One call, so that notices of several threads do not mix.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace cli::ssh
