// A channel for sessions of the SSH component without a connection: the
// client's bytes come from a list of chunks, what the session sends is
// kept, and the client's window opens a given number of bytes per pump.
// A chunk is one packet of the client's: once the session has begun to
// read it, the rest of it is ready (holds_input()); with
// set_chunk_per_pump() the next one comes only with the next pump, as
// keys typed one at a time do.
//
//   vx_test::FakePort port({"enable\r", "logout\r"});
//   cli::ssh::ChannelSession session(port, setup);
//   session.run();
//   EXPECT_EQ(port.sent(), "...");
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ssh/port.hpp"

namespace vx_test {

class FakePort final : public cli::ssh::port {
  public:
    explicit FakePort(std::deque<std::string> chunks = {}) : chunks_(std::move(chunks)) {}

    // Bytes the client takes per pump (its window); unlimited by default.
    void set_window_per_pump(std::size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        per_pump_ = n;
        credit_ = n;
    }
    // Whether the input ends after the chunks (the default) or stays open.
    void set_eof_after_chunks(bool eof) {
        std::lock_guard<std::mutex> lock(mutex_);
        eof_ = eof;
    }
    void set_chunk_per_pump(bool one) {
        std::lock_guard<std::mutex> lock(mutex_);
        chunk_per_pump_ = one;
    }
    // A pump waits for real (for wake(), more input or its timeout)
    // instead of returning at once.
    void set_real_waits(bool real) { real_waits_ = real; }
    void add_chunk(std::string chunk) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            chunks_.push_back(std::move(chunk));
        }
        changed_.notify_all();
    }
    void set_stopping() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }
    void set_failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
    }

    std::string sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    unsigned wakes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return wakes_;
    }
    unsigned pumps() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pumps_;
    }
    // What each send() took, in order.
    std::vector<std::string> sends() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sends_;
    }

    bool pump(int timeout_ms) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++pumps_;
        if (real_waits_ && timeout_ms > 0) {
            changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [this] { return woken_ || !chunks_.empty() || stopping_; });
            woken_ = false;
        }
        credit_ = per_pump_;
        chunk_taken_ = false;
        return !failed_;
    }
    long receive(char *buf, std::size_t n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_)
            return -1;
        if (chunks_.empty())
            return eof_ ? -1 : 0;
        if (chunk_per_pump_ && chunk_taken_ && !front_begun_)
            return 0;
        std::string &front = chunks_.front();
        std::size_t m = std::min(n, front.size());
        front.copy(buf, m);
        front.erase(0, m);
        front_begun_ = !front.empty();
        if (front.empty()) {
            chunks_.pop_front();
            chunk_taken_ = true;
        }
        return static_cast<long>(m);
    }
    bool holds_input() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return front_begun_;
    }
    long send(const char *data, std::size_t n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_)
            return -1;
        std::size_t m = std::min(n, credit_);
        credit_ -= m;
        sent_.append(data, m);
        if (m > 0)
            sends_.emplace_back(data, m);
        return static_cast<long>(m);
    }
    bool stopping() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }
    void wake() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++wakes_;
            woken_ = true;
        }
        changed_.notify_all();
    }

  private:
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> chunks_;
    std::string sent_;
    std::vector<std::string> sends_;
    bool front_begun_ = false;
    bool chunk_per_pump_ = false;
    bool chunk_taken_ = false; // a whole chunk taken since the last pump
    std::size_t per_pump_ = kUnlimited;
    std::size_t credit_ = kUnlimited;
    bool eof_ = true;
    bool real_waits_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    bool woken_ = false;
    unsigned wakes_ = 0;
    unsigned pumps_ = 0;
};

} // namespace vx_test
