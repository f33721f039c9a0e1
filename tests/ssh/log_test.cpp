// The bound on the rate of the server's notices, on a clock of the test's
// own: a burst goes out, then a steady rate, and what is dropped is told
// with the next notice that goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/log.hpp"

namespace {

using namespace std::chrono_literals;
using cli::ssh::notice_log;
using cli::ssh::notice_rate;

notice_rate::clock::time_point g_now{};
notice_rate::clock::time_point fake_now() {
    return g_now;
}

void collect(void *ctx, const char *message) {
    static_cast<std::vector<std::string> *>(ctx)->emplace_back(message);
}

// A client made the server log a line per key offer, 33,528 a second.
TEST(Log, NoticesGoOutInABurstThenAtTheSteadyRate) {
    g_now = notice_rate::clock::time_point{} + 1000s;
    std::vector<std::string> lines;
    notice_log log(collect, &lines, fake_now);
    for (int i = 0; i < 10000; ++i)
        log.notice("offer " + std::to_string(i));
    ASSERT_EQ(lines.size(), notice_rate::kBurst);
    EXPECT_EQ(lines.back(), "offer " + std::to_string(notice_rate::kBurst - 1));

    // A second later: the steady rate's worth, the first of them after the
    // count of what was dropped.
    g_now += 1s;
    lines.clear();
    for (int i = 0; i < 10000; ++i)
        log.notice("later " + std::to_string(i));
    ASSERT_EQ(lines.size(), notice_rate::kPerSecond + 1);
    EXPECT_EQ(lines[0], "ssh: " + std::to_string(10000 - notice_rate::kBurst) +
                            " notices dropped (more than 50 a second)");
    EXPECT_EQ(lines[1], "later 0");

    // Quiet for long enough, the whole burst again; a copy shares the bound.
    g_now += 60s;
    lines.clear();
    notice_log copy = log;
    for (int i = 0; i < 1000; ++i)
        (i % 2 == 0 ? log : copy).notice("again");
    EXPECT_EQ(lines.size(), notice_rate::kBurst + 1);
}

TEST(Log, RateRefillsByTimeAndNotBeyondTheBurst) {
    notice_rate rate;
    auto t = notice_rate::clock::time_point{} + 5s;
    unsigned passed = 0;
    for (int i = 0; i < 1000; ++i)
        passed += rate.take(t) ? 1 : 0;
    EXPECT_EQ(passed, notice_rate::kBurst);
    EXPECT_FALSE(rate.take(t));
    EXPECT_TRUE(rate.take(t + 20ms)); // one in 1/50 s
    EXPECT_FALSE(rate.take(t + 20ms));
    passed = 0;
    for (int i = 0; i < 1000; ++i)
        passed += rate.take(t + 3600s) ? 1 : 0;
    EXPECT_EQ(passed, notice_rate::kBurst);
}

} // namespace
