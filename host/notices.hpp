// The host's notices on its standard output (accepted and refused
// connections, logins, the heap), written by a thread of their own so that
// a standard output nobody reads never holds up the accepting thread or a
// session.
//
//   vx_host::Notices notices(STDOUT_FILENO);
//   notices.say("vx-cli-host: ...");                  // never blocks
//   notices.repeated("connection refused: ...");      // summed up once a second
//
// A notice that finds no room (about 64 KB wait already) is dropped and
// counted; the count is told once the output takes notices again.  Events
// that come in storms (refused connections) are not told one by one: once
// a second, each with the number of times it happened in that second.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vx_host {

class Notices {
  public:
    // Writes to `fd` (not closed); starts the writing thread.
    explicit Notices(int fd);
    // Writes what waits, as far as the output takes it within a short time,
    // and stops the thread.
    ~Notices();
    Notices(const Notices &) = delete;
    Notices &operator=(const Notices &) = delete;

    // A line (without its line end).
    void say(std::string line) noexcept;
    // One more time `what` happened this second.
    void repeated(const std::string &what) noexcept;
    // A line that is also an event of the audit trail (told to the tap).
    void say_audited(std::string line) noexcept;
    // Told every summary of repeated events (refused and closed
    // connections) and every line of say_audited(), from the thread that
    // makes it (the notices' own thread for summaries).  Set it before the
    // events come.
    void set_tap(std::function<void(const std::string &)> tap);

    // The notices dropped so far, for tests.
    uint64_t dropped() const;

  private:
    void run() noexcept;
    // Queues the summaries of the last second; with the lock held.
    void summarise_locked();
    // Writes the text from `done` on (and moves `done`), waiting at most
    // `patience_ms` for the output to take each piece; false when it would
    // not.
    bool write_out(const std::string &text, std::size_t &done, int patience_ms) const noexcept;

    static constexpr std::size_t kMaxWaiting = 64 * 1024;

    const int fd_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::size_t waiting_bytes_ = 0;
    uint64_t dropped_ = 0;
    uint64_t dropped_told_ = 0;
    std::map<std::string, uint64_t> repeated_; // this second's events and their counts
    bool quit_ = false;
    std::function<void(const std::string &)> tap_; // guarded by mutex_
    std::thread thread_; // last: starts once the members above exist
};

} // namespace vx_host
