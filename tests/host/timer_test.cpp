// The host's timer thread, and the library's session timers on it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/timer.hpp"
#include "support/io.hpp"
#include "vx-cli/cli.h"

namespace {

using namespace std::chrono_literals;
using vx_host::TimerService;

// A gate that an action waits at until the test opens it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;
    void pass() {
        std::unique_lock<std::mutex> lock(m);
        reached = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    bool wait_reached(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, limit, [&] { return reached; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
};

TEST(HostTimers, HandlesAreUniqueAndNeverZero) {
    TimerService timers;
    std::set<uint64_t> seen;
    for (int i = 0; i < 100; ++i) {
        uint64_t h = timers.start(1h, [] {});
        EXPECT_NE(h, 0u);
        EXPECT_TRUE(seen.insert(h).second) << h;
        if (i % 2 == 0)
            timers.stop(h); // a stopped handle is not given out again
    }
}

TEST(HostTimers, RunOnceInDueOrderAndStopCancels) {
    TimerService timers;
    std::mutex m;
    std::vector<int> ran;
    std::promise<void> last;
    auto note = [&](int n) {
        return [&, n] {
            std::lock_guard<std::mutex> lock(m);
            ran.push_back(n);
        };
    };
    timers.start(60ms, note(3));
    uint64_t cancelled = timers.start(40ms, note(99));
    timers.start(20ms, note(1));
    timers.start(40ms, note(2));
    timers.start(80ms, [&] { last.set_value(); });
    timers.stop(cancelled);
    ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// The library deletes a session's shell as soon as stop returns: stop must
// wait for a timeout that is running.
TEST(HostTimers, StopWaitsForTheRunningAction) {
    TimerService timers;
    Gate gate;
    std::atomic<bool> action_done{false};
    uint64_t h = timers.start(0ms, [&] {
        gate.pass();
        action_done = true;
    });
    ASSERT_TRUE(gate.wait_reached(10s));
    std::atomic<bool> stop_returned{false};
    std::thread stopper([&] {
        timers.stop(h);
        stop_returned = true;
        EXPECT_TRUE(action_done);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stop_returned);
    // Other handles, and 0, do not wait.
    timers.stop(0);
    timers.stop(h + 1000);
    gate.release();
    stopper.join();
    EXPECT_TRUE(stop_returned);
}

TEST(HostTimers, AnActionMayStopItsOwnTimer) {
    TimerService timers;
    std::promise<void> done;
    std::atomic<uint64_t> self{0};
    Gate gate;
    self = timers.start(0ms, [&] {
        gate.pass();
        timers.stop(self);
        done.set_value();
    });
    gate.release();
    EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

// A link that records what the session timers told it.
struct RecordingLink : vx_host::SessionLink {
    std::atomic<int> started{0};
    std::atomic<int> timed_out{0};
    void session_started() noexcept override { ++started; }
    void session_timed_out() noexcept override { ++timed_out; }
};

TEST(HostSessionTimers, IdleSessionTimesOutOnceAndItsLinkIsTold) {
    ASSERT_EQ(cli_init(3, 0), 0u);
    cli_logo_set("", 0);
    TimerService timers;
    vx_host::install_session_timers(&timers);
    cli_session_idle_time_set(nullptr, 400);

    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    FILE *in = ::fdopen(keys[0], "r");
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = ::open_memstream(&buf, &len);
    auto link = std::make_shared<RecordingLink>();
    std::thread session([&] {
        vx_host::set_thread_session_link(link);
        cli_main(1, in, out);
        vx_host::set_thread_session_link(nullptr);
    });
    // Enter twice before the idle time: each restarts the timer.
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(vx_test::write_all(keys[1], "\r"));
    }
    // The timeout ends the session only at the next key: the host's telnet
    // server shuts the read side from session_timed_out for that.
    for (int i = 0; i < 500 && link->timed_out == 0; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(link->timed_out, 1);
    ASSERT_TRUE(vx_test::write_all(keys[1], "x"));
    session.join();
    std::this_thread::sleep_for(600ms); // no second timeout comes
    EXPECT_EQ(link->timed_out, 1);
    EXPECT_EQ(link->started, 3);
    vx_host::install_session_timers(nullptr);
    std::fclose(out);
    EXPECT_EQ(std::string(buf, len),
              "Valdrex>\r\nValdrex>\r\nValdrex>Session timeout, please login again\r\n");
    std::free(buf);
    std::fclose(in);
    ::close(keys[1]);
}

} // namespace
