// What a reader with a deadline on every wait offers, whatever it reads
// from: waiting for a text, for a count of bytes or for the end, and taking
// what has been read.  The reader derives from it and gives
//
//   static constexpr milliseconds kLimit;  // the wait when none is given
//   bool read_some(Clock::time_point deadline);
//
// read_some appends what it reads to got_, sets ended_ at the end, and
// returns false when the deadline passes or the stream has ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace vx_test {

template <class Derived> class DeadlineReader {
  public:
    using Clock = std::chrono::steady_clock;
    using milliseconds = std::chrono::milliseconds;

    // Reads until `needle` is among the bytes read since the last take();
    // false when the limit passes or the stream ends first.
    bool until(std::string_view needle, milliseconds limit = Derived::kLimit) {
        Clock::time_point deadline = Clock::now() + limit;
        while (got_.find(needle) == std::string::npos)
            if (!fill(deadline))
                return false;
        return true;
    }

    // Reads until at least n bytes are there.
    bool at_least(std::size_t n, milliseconds limit = Derived::kLimit) {
        Clock::time_point deadline = Clock::now() + limit;
        while (got_.size() < n)
            if (!fill(deadline))
                return false;
        return true;
    }

    // Reads until the stream ends; false when the limit passes first.
    bool until_end(milliseconds limit = Derived::kLimit) {
        Clock::time_point deadline = Clock::now() + limit;
        while (!ended_)
            if (!fill(deadline) && !ended_)
                return false;
        return true;
    }

    // The first n bytes read, removed; or all of them.
    std::string take(std::size_t n) {
        std::string head = got_.substr(0, n);
        got_.erase(0, n);
        return head;
    }
    std::string take() { return take(got_.size()); }
    const std::string &got() const { return got_; }
    bool ended() const { return ended_; }

  protected:
    std::string got_;
    bool ended_ = false;

  private:
    bool fill(Clock::time_point deadline) { return static_cast<Derived *>(this)->read_some(deadline); }
};

} // namespace vx_test
