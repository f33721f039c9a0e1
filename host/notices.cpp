/*
 * Hands lines of text from many threads to a single thread that writes them to a file descriptor.
 * Callers take a mutex, append to a bounded queue or raise a counter, and leave; the writing
 * thread takes the queue in batches and lets go of the mutex while it polls and writes, so a stuck
 * output holds up no caller. Once a second, and again at the stop, that thread turns the counted
 * events into queued lines. Queue, counters and tap are shared under the mutex. The destructor
 * sets the stop flag and joins.
 */
#include "notices.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace vx_host {

namespace {

using Clock = std::chrono::steady_clock;

// At most this much goes out in one write: a pipe that reports room for a
// write takes this much without blocking.
constexpr std::size_t kPiece = 4096;
// Events told apart within one second; more (a storm from many addresses)
// are counted together.
constexpr std::size_t kMaxEvents = 32;
const char kOtherEvents[] = "connections refused or closed for other reasons";

} // namespace

Notices::Notices(int fd) : fd_(fd), thread_([this] { run(); }) {}

Notices::~Notices() {
    {
        // The mutex is let go before the join: run() needs it to see quit_ and to finish, so
        // joining with it held would hang.
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Notices::say(std::string line) noexcept {
    try {
        line += '\n';
        std::lock_guard<std::mutex> lock(mutex_);
        // The size includes the line end added above. With 65,530 bytes waiting, a line of 5
        // characters (6 bytes) still fits into 65,536, and one of 6 is dropped. Bytes of a batch
        // that run() has already taken no longer count.
        if (waiting_bytes_ + line.size() > kMaxWaiting) {
            ++dropped_;
            return;
        }
        waiting_bytes_ += line.size();
        queue_.push_back(std::move(line));
    } catch (...) {
        // Unwinding has released the lock taken in the try block, so taking it again here cannot
        // deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        ++dropped_;
        return;
    }
    wake_.notify_one();
}

void Notices::repeated(const std::string &what) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        // A known event keeps its own count even when the map is full; a new one then goes to the
        // shared entry, which comes on top, so there are at most 33 keys.
        if (repeated_.size() < kMaxEvents || repeated_.count(what) != 0)
            ++repeated_[what];
        else
            ++repeated_[kOtherEvents];
    } catch (...) {
        ++dropped_;
    }
}

void Notices::set_tap(std::function<void(const std::string &)> tap) {
    std::lock_guard<std::mutex> lock(mutex_);
    tap_ = std::move(tap);
}

void Notices::say_audited(std::string line) noexcept {
    try {
        std::function<void(const std::string &)> tap;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Copied under the lock but called without it, so a slow tap holds up no other caller.
            // If it throws, the line is still queued below.
            tap = tap_;
        }
        if (tap)
            tap(line);
    } catch (...) {
    }
    say(std::move(line));
}

uint64_t Notices::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void Notices::summarise_locked() {
    std::map<std::string, uint64_t> counts;
    counts.swap(repeated_);
    for (const auto &[what, n] : counts) {
        std::string line = "vx-cli-host: " + what + " (" + std::to_string(n) +
                           (n == 1 ? " time" : " times") + " in the last second)\n";
        // The mutex is held here, so the tap must not call back into this object; run() is
        // noexcept, so it must not throw either. It is told the summary even when the queue has no
        // room for it.
        if (tap_)
            tap_(line.substr(0, line.size() - 1));
        if (waiting_bytes_ + line.size() > kMaxWaiting) {
            ++dropped_;
            continue;
        }
        waiting_bytes_ += line.size();
        queue_.push_back(std::move(line));
    }
}

bool Notices::write_out(const std::string &text, std::size_t &done, int patience_ms) const noexcept {
    while (done < text.size()) {
        pollfd p{fd_, POLLOUT, 0};
        int ready = ::poll(&p, 1, patience_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero is a timeout. `done` keeps what went out so far, so the next call goes on from
        // there and repeats nothing.
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return false;
        std::size_t piece = std::min(kPiece, text.size() - done);
        ssize_t n = ::write(fd_, text.data() + done, piece);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void Notices::run() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    Clock::time_point next_summary = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        wake_.wait_until(lock, next_summary, [&] { return quit_ || !queue_.empty(); });
        if (quit_ || Clock::now() >= next_summary) {
            summarise_locked();
            next_summary = Clock::now() + std::chrono::seconds(1);
        }
        if (queue_.empty()) {
            if (quit_)
                return;
            continue;
        }
        std::string text;
        try {
            while (!queue_.empty() && text.size() + queue_.front().size() <= kPiece * 4) {
                text += queue_.front();
                waiting_bytes_ -= queue_.front().size();
                queue_.pop_front();
            }
            if (text.empty()) { // one notice longer than a batch
                text.swap(queue_.front());
                waiting_bytes_ -= text.size();
                queue_.pop_front();
            }
        } catch (...) {
            continue;
        }
        const bool quitting = quit_;
        lock.unlock();
        // While running, wait for the output as long as it takes (a poll at a
        // time, so that a stop is seen); when stopping, only briefly.
        bool written = false;
        std::size_t done = 0;
        for (;;) {
            written = write_out(text, done, 200);
            if (written || quitting)
                break;
            lock.lock();
            bool stop = quit_;
            lock.unlock();
            if (stop)
                break;
        }
        lock.lock();
        if (!written) {
            // What had been written of it is lost with the rest: the output
            // is stuck, and a stop is under way.
            dropped_ += 1 + queue_.size();
            queue_.clear();
            waiting_bytes_ = 0;
            return;
        }
        // Told once the queue has run empty, after the lines that did get in. With 7 dropped and 4
        // of them told before, it reports 3.
        if (queue_.empty() && dropped_ > dropped_told_) {
            uint64_t n = dropped_ - dropped_told_;
            dropped_told_ = dropped_;
            try {
                std::string line = "vx-cli-host: " + std::to_string(n) + " notice" +
                                   (n == 1 ? "" : "s") +
                                   " dropped: the standard output took no more\n";
                waiting_bytes_ += line.size();
                queue_.push_back(std::move(line));
            } catch (...) {
            }
        }
    }
}

} // namespace vx_host
