// The host's timers: one thread runs them all.  The library's session idle
// timers are built on them (install_session_timers).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace vx_host {

class TimerService {
  public:
    using Action = std::function<void()>;

    TimerService();
    // Stops the thread; timers not yet due never run.
    ~TimerService();
    TimerService(const TimerService &) = delete;
    TimerService &operator=(const TimerService &) = delete;

    // Runs `action` once on the timer thread after `delay`, unless stopped
    // first.  Returns its handle: unique for the life of the process, never
    // 0 and never reused; 0 when no timer could be made.
    uint64_t start(std::chrono::milliseconds delay, Action action) noexcept;
    // Cancels the timer.  When its action is running, returns only after the
    // action has returned (except when called from that action).  Unknown
    // and finished handles, and 0, are ignored.
    void stop(uint64_t handle) noexcept;

  private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::time_point due;
        Action action;
    };

    void run() noexcept;

    std::mutex mutex_;
    std::condition_variable wake_;     // the timer thread: a new first timer, or quit
    std::condition_variable finished_; // stop(): the running action returned
    std::map<uint64_t, Timer> timers_;
    std::set<std::pair<Clock::time_point, uint64_t>> queue_; // by due time
    uint64_t next_handle_ = 1;
    uint64_t running_ = 0; // handle of the action running now, 0 when none
    bool quit_ = false;
    std::thread thread_; // last: starts once the members above exist
};

// What the session timers tell the connection of a session.
class SessionLink {
  public:
    virtual ~SessionLink() = default;
    // The session's idle timer is (re)started, even with an idle time of 0
    // (which starts no timer): the login is over, or Enter was pressed.
    // Runs on the session's thread.
    virtual void session_started() noexcept = 0;
    // The session timed out (cli_session_timeout has returned).  Runs on the
    // timer thread.
    virtual void session_timed_out() noexcept = 0;
};

// The link of the session running on the calling thread (nullptr: none).
// The library calls the timer-start callback on the session's thread, which
// is how an idle timer finds its connection.
void set_thread_session_link(std::shared_ptr<SessionLink> link) noexcept;
// The link of the session running on the calling thread, or none.
std::shared_ptr<SessionLink> thread_session_link() noexcept;

// Makes the library's session idle timers run on `service`; nullptr takes
// the callbacks away again.
void install_session_timers(TimerService *service) noexcept;

} // namespace vx_host
