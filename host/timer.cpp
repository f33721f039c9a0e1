/*
 * Runs timed actions on one thread and lends it to the library's sessions for their idle timeouts.
 * Pending timers are kept twice, by handle for cancelling and by due time for the thread; one
 * mutex guards both, and an entry must enter and leave the two together. The session callbacks
 * reach the service through a process-wide pointer and the connection through a thread-local link,
 * set before the session runs.
 */
#include "timer.hpp"

#include <atomic>

#include "vx-cli/cli_shell.h"

namespace vx_host {

TimerService::TimerService() : thread_([this] { run(); }) {}

// Timers still pending are dropped without running; an action already under way is finished first,
// as the thread is joined.
TimerService::~TimerService() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

uint64_t TimerService::start(std::chrono::milliseconds delay, Action action) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t handle = next_handle_++;
    Clock::time_point due = Clock::now() + delay;
    try {
        timers_.emplace(handle, Timer{due, std::move(action)});
    } catch (...) {
        return 0;
    }
    try {
        queue_.emplace(due, handle);
    } catch (...) {
        timers_.erase(handle);
        return 0;
    }
    // Only a new earliest timer shortens the thread's sleep: with one due in 5 s, adding one for 2
    // s needs a wake-up, one for 9 s does not.
    if (queue_.begin()->second == handle)
        wake_.notify_one();
    return handle;
}

void TimerService::stop(uint64_t handle) noexcept {
    if (handle == 0)
        return;
    Action cancelled; // destroyed after the lock is released
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = timers_.find(handle);
    if (it != timers_.end()) {
        queue_.erase({it->second.due, handle});
        cancelled = std::move(it->second.action);
        timers_.erase(it);
        return;
    }
    // An action that stops its own timer must not wait for itself.
    if (std::this_thread::get_id() == thread_.get_id())
        return;
    // Once this returns, the action has ended and let go of what it held. The caller must not hold
    // a lock the action takes, or both threads hang.
    finished_.wait(lock, [&] { return running_ != handle; });
}

void TimerService::run() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto [due, handle] = *queue_.begin();
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        // Taken out of both containers and marked running under one hold of the lock, so stop()
        // finds the timer either pending or running.
        queue_.erase(queue_.begin());
        auto it = timers_.find(handle);
        Action action = std::move(it->second.action);
        timers_.erase(it);
        running_ = handle;
        lock.unlock();
        try {
            action();
        } catch (...) {
        }
        action = nullptr; // what it holds goes before stop() returns
        lock.lock();
        running_ = 0;
        finished_.notify_all();
    }
}

namespace {

std::atomic<TimerService *> session_service{nullptr};
thread_local std::shared_ptr<SessionLink> thread_link;

// cli_timer_start_fn: runs on the session's thread.
uint64_t session_timer_start(uint32_t idle_ms, cli_shell_t *shell,
                             cli_timeout_fn timeout) noexcept {
    TimerService *service = session_service.load();
    std::shared_ptr<SessionLink> link = thread_link;
    // Comes before the checks below, so that the login counts as over even with an idle time of 0.
    if (link)
        link->session_started();
    // An idle time of 0: the session never times out.
    if (service == nullptr || timeout == nullptr || idle_ms == 0)
        return 0;
    try {
        return service->start(std::chrono::milliseconds(idle_ms), [shell, timeout, link] {
            timeout(shell);
            if (link)
                link->session_timed_out();
        });
    } catch (...) {
        return 0; // no memory for the action: this session does not time out
    }
}

// cli_timer_stop_fn.
uint32_t session_timer_stop(uint64_t handle) noexcept {
    if (TimerService *service = session_service.load())
        service->stop(handle);
    return 0;
}

} // namespace

void set_thread_session_link(std::shared_ptr<SessionLink> link) noexcept {
    thread_link = std::move(link);
}

std::shared_ptr<SessionLink> thread_session_link() noexcept {
    return thread_link;
}

void install_session_timers(TimerService *service) noexcept {
    // Stored before the callbacks are set, so that the first session timer finds the service.
    session_service.store(service);
    if (service != nullptr)
        cli_session_timer_set(session_timer_start, session_timer_stop);
    else
        cli_session_timer_set(nullptr, nullptr);
}

} // namespace vx_host
