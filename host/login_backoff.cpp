/*
 * Keeps a failure count and last failure time per address, under one mutex, and turns the count
 * into a delay. Both public calls first drop stale records, so a quiet address starts again from
 * zero.
 */
#include "login_backoff.hpp"

#include <algorithm>

namespace vx_host {

std::chrono::milliseconds LoginBackoff::failed(const std::string &address, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    forget_old_locked(now);
    Record &r = records_[address];
    // Stops at 64, so the count cannot overflow.
    r.failures = r.failures < 64 ? r.failures + 1 : r.failures;
    r.last = now;
    if (r.failures <= settings_.free_failures)
        return settings_.first;
    // Doubled for every failure beyond the free ones, up to the cap.
    std::chrono::milliseconds wait = settings_.first;
    // With the defaults, failure 3 doubles once to 2000 ms and failure 6 four times to 16000 ms,
    // where the loop stops.
    for (unsigned i = settings_.free_failures; i < r.failures && wait < settings_.cap; ++i)
        wait *= 2;
    return std::min(wait, settings_.cap);
}

unsigned LoginBackoff::failures(const std::string &address, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    forget_old_locked(now);
    auto it = records_.find(address);
    return it != records_.end() ? it->second.failures : 0;
}

void LoginBackoff::forget_old_locked(Clock::time_point now) {
    for (auto it = records_.begin(); it != records_.end();)
        it = now - it->second.last >= settings_.forget ? records_.erase(it) : std::next(it);
    // Evicting at the limit itself leaves room for the record failed() may insert next.
    while (records_.size() >= settings_.max_addresses) {
        auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto &a, const auto &b) {
            return a.second.last < b.second.last;
        });
        records_.erase(oldest);
    }
}

} // namespace vx_host
