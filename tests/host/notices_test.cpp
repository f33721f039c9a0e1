// The host's notices: written by a thread of their own, never waiting for
// an output nobody reads (dropped and counted instead), and storms of
// repeated events summed up once a second; and the delays of failed logins
// per address.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "host/login_backoff.hpp"
#include "host/notices.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using vx_host::LoginBackoff;
using vx_host::Notices;
using vx_test::Reader;
using vx_test::count_of;

// The accepting thread used to write its notices itself, while holding the
// server's lock: with standard output a pipe nobody read, it blocked after
// about 64 KB, and no one could connect or log out any more.
TEST(Notices, AnOutputNobodyReadsHoldsUpNoOneAndWhatIsDroppedIsCounted) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    std::string line(99, 'n'); // 100 bytes with the line end
    std::size_t fits = 0;
    {
        Notices notices(pipe_fds[1]);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5000; ++i) // 500 KB: far more than the pipe and the queue hold
            notices.say(line);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "say() waited for the output";
        EXPECT_GT(notices.dropped(), 0u);
        fits = 5000 - notices.dropped();

        // Once the output is read again, what waited comes, and the count of
        // what was dropped.
        Reader out(pipe_fds[0]);
        ASSERT_TRUE(out.until("notices dropped: the standard output took no more\n"))
            << out.got().size();
        EXPECT_EQ(count_of(out.got(), line + "\n"), fits);
        EXPECT_NE(out.got().find("vx-cli-host: " + std::to_string(5000 - fits) + " notices dropped"),
                  std::string::npos);
    }
    ::close(pipe_fds[1]);
    ::close(pipe_fds[0]);
}

// The audit trail hears the summaries of repeated events (one line a
// second, not one per refused connection) and the lines said for it, and
// the output gets them all the same.
TEST(Notices, TapHearsSummariesAndAuditedLinesOnly) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    Reader out(pipe_fds[0]);
    std::mutex mutex;
    std::vector<std::string> heard;
    {
        Notices notices(pipe_fds[1]);
        notices.set_tap([&](const std::string &line) {
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(line);
        });
        notices.say("vx-cli-host: not for the audit");
        notices.say_audited("vx-cli-host: ssh: a login");
        for (int i = 0; i < 50; ++i)
            notices.repeated("connection refused: 4 sessions running");
        ASSERT_TRUE(out.until("(50 times in the last second)\n")) << out.got();
    }
    EXPECT_NE(out.got().find("vx-cli-host: not for the audit\n"), std::string::npos);
    EXPECT_NE(out.got().find("vx-cli-host: ssh: a login\n"), std::string::npos);
    std::lock_guard<std::mutex> lock(mutex);
    const std::vector<std::string> want{
        "vx-cli-host: ssh: a login",
        "vx-cli-host: connection refused: 4 sessions running (50 times in the last second)"};
    EXPECT_EQ(heard, want);
    ::close(pipe_fds[1]);
    ::close(pipe_fds[0]);
}

TEST(Notices, RepeatedEventsAreSummedUpOnceASecond) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    Reader out(pipe_fds[0]);
    {
        Notices notices(pipe_fds[1]);
        for (int i = 0; i < 1000; ++i)
            notices.repeated("connection refused: 4 sessions running");
        notices.repeated("connection from 192.0.2.1 refused: 4 connections from it waiting");
        notices.say("vx-cli-host: a line of its own");
        ASSERT_TRUE(out.until("vx-cli-host: a line of its own\n"));
        ASSERT_TRUE(out.until("connection refused: 4 sessions running (1000 times in the last "
                              "second)\n", 3000ms))
            << out.got();
        ASSERT_TRUE(out.until("vx-cli-host: connection from 192.0.2.1 refused: 4 connections "
                              "from it waiting (1 time in the last second)\n"))
            << out.got();
        // The seconds after, with nothing new, nothing more.
        EXPECT_FALSE(out.until("never written", 1500ms));
        EXPECT_EQ(count_of(out.got(), " in the last second)"), 2u) << out.got();
        notices.repeated("connection refused: 4 sessions running");
    }
    // What was counted when the notices stop is told all the same.
    ::close(pipe_fds[1]);
    ASSERT_TRUE(out.until_end());
    EXPECT_EQ(count_of(out.got(), "(1 time in the last second)"), 2u) << out.got();
    EXPECT_EQ(count_of(out.got(), " in the last second)"), 3u) << out.got();
    ::close(pipe_fds[0]);
}

TEST(LoginBackoff, DoublesPerFailureOfAnAddressUpToTheCapAndForgets) {
    LoginBackoff backoff;
    auto t = LoginBackoff::Clock::now();
    const long want[] = {1000, 1000, 2000, 4000, 8000, 16000, 16000, 16000};
    for (long ms : want)
        EXPECT_EQ(backoff.failed("192.0.2.7", t).count(), ms);
    // Another address has its own count.
    EXPECT_EQ(backoff.failed("192.0.2.8", t).count(), 1000);
    EXPECT_EQ(backoff.failures("192.0.2.7", t), 8u);
    // Ten minutes without a failure: the address starts again.
    t += 600s;
    EXPECT_EQ(backoff.failures("192.0.2.7", t), 0u);
    EXPECT_EQ(backoff.failed("192.0.2.7", t).count(), 1000);
}

TEST(LoginBackoff, KeepsABoundedNumberOfAddresses) {
    LoginBackoff::Settings settings;
    settings.max_addresses = 8;
    LoginBackoff backoff(settings);
    auto t = LoginBackoff::Clock::now();
    for (int i = 0; i < 100; ++i)
        backoff.failed("10.0.0." + std::to_string(i), t + std::chrono::milliseconds(i));
    EXPECT_EQ(backoff.failures("10.0.0.99", t + 100ms), 1u);
    EXPECT_EQ(backoff.failures("10.0.0.0", t + 100ms), 0u); // the oldest went
}

} // namespace
