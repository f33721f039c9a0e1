// The host's admission of connections that have not logged in, in the test
// process with a clock of the test's own: its bounds, whom it pushes out to
// make room, and the back-off it shares between transports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/admission.hpp"

namespace {

using namespace std::chrono_literals;
using vx_host::Admission;

struct Fixture {
    Admission::Limits limits() {
        Admission::Limits l;
        l.max_waiting = 4;
        l.max_waiting_per_address = 2;
        return l;
    }
    Admission admission{limits()};
    Admission::Clock::time_point now = Admission::Clock::now();
    std::vector<std::string> cut; // the addresses pushed out, in order

    Admission::Ticket enter(const std::string &address) {
        return admission.enter(address, [this, address] { cut.push_back(address); }, now).ticket;
    }
};

TEST(Admission, BoundsInAllAndPerAddressAndPlacesFreeAgain) {
    Fixture f;
    EXPECT_NE(f.enter("192.0.2.1"), 0u);
    Admission::Ticket second = f.enter("192.0.2.1");
    EXPECT_NE(second, 0u);
    // The address's bound: refused, whatever room there is in all.
    Admission::Verdict v = f.admission.enter("192.0.2.1", nullptr, f.now);
    EXPECT_EQ(v.ticket, 0u);
    EXPECT_EQ(v.notice, "connection from 192.0.2.1 refused: 2 connections from it waiting to log in");
    // A login or an end frees the place; a second logged_in() says it is gone.
    EXPECT_TRUE(f.admission.logged_in(second));
    EXPECT_FALSE(f.admission.logged_in(second));
    EXPECT_NE(f.enter("192.0.2.1"), 0u);
    EXPECT_TRUE(f.cut.empty());
}

// Telnet's rule used to push out the oldest connection when every address
// held one, whoever it was: attackers renewing from many addresses pushed
// the real user out within 10 ms.
TEST(Admission, RenewingFromManyAddressesNeverPushesOutAUserThatLogsIn) {
    Fixture f;
    // The user has logged in often: that leaves no weight.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(f.admission.logged_in(f.enter("192.0.2.7")));
    // Attackers fill the places, and connect again and again from 200
    // addresses, as soon as they are refused or dropped.
    for (int round = 0; round < 20; ++round) {
        for (int a = 0; a < 200; ++a) {
            Admission::Ticket t = f.enter("10.0.0." + std::to_string(a));
            if (t != 0 && round % 2 == 0)
                f.admission.leave(t, f.now);
        }
        f.now += 100ms;
    }
    f.cut.clear();
    // The user's connection pushes one of them out.
    Admission::Ticket user = f.enter("192.0.2.7");
    ASSERT_NE(user, 0u);
    ASSERT_EQ(f.cut.size(), 1u);
    EXPECT_EQ(f.cut[0].rfind("10.0.0.", 0), 0u);
    // The attackers go on for the user's whole login, and are refused or
    // push out one another, never the user.
    for (int i = 0; i < 1500; ++i) {
        f.now += 1ms;
        f.enter("10.0.0." + std::to_string(i % 200));
    }
    for (const std::string &address : f.cut)
        EXPECT_NE(address, "192.0.2.7");
    EXPECT_TRUE(f.admission.logged_in(user));
}

TEST(Admission, WhomANewConnectionMayPushOut) {
    struct Case {
        const char *name;
        int victim_failures; // connections of the waiting ones' addresses that did not log in
        std::chrono::milliseconds waited;
        int newcomer_failures;
        bool pushed_out;
    };
    const Case cases[] = {
        {"addresses without a past, waiting briefly", 0, 1000ms, 0, false},
        {"addresses without a past, waiting past the protected time", 0, 3000ms, 0, true},
        {"heavier addresses, waiting briefly", 2, 0ms, 0, true},
        {"addresses as heavy, waiting briefly", 2, 0ms, 2, false},
        {"a heavy newcomer, the others waiting long", 0, 3000ms, 3, false},
        {"a heavy newcomer, the others twice as heavy", 9, 0ms, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (int i = 0; i < c.newcomer_failures; ++i)
            f.admission.leave(f.enter("198.51.100.9"), f.now);
        for (int w = 0; w < 4; ++w) {
            const std::string address = "203.0.113." + std::to_string(w);
            for (int i = 0; i < c.victim_failures; ++i)
                f.admission.leave(f.enter(address), f.now);
            ASSERT_NE(f.enter(address), 0u);
        }
        f.now += c.waited;
        Admission::Verdict v = f.admission.enter("198.51.100.9", nullptr, f.now);
        EXPECT_EQ(v.ticket != 0, c.pushed_out) << v.notice;
        EXPECT_EQ(f.cut.size(), c.pushed_out ? 1u : 0u);
    }
}

TEST(Admission, ConnectionsOfOneAddressNeverPushOutEachOther) {
    Admission::Limits l;
    l.max_waiting = 2;
    l.max_waiting_per_address = 4;
    Admission admission(l);
    auto now = Admission::Clock::now();
    bool cut = false;
    ASSERT_NE(admission.enter("192.0.2.1", [&] { cut = true; }, now).ticket, 0u);
    ASSERT_NE(admission.enter("192.0.2.1", [&] { cut = true; }, now).ticket, 0u);
    EXPECT_EQ(admission.enter("192.0.2.1", nullptr, now + 60s).ticket, 0u);
    EXPECT_FALSE(cut);
}

// An IPv6 machine usually holds a /64 of its own: its addresses count as
// one, and an IPv4 client of a socket that listens on both as its IPv4
// address.
TEST(Admission, AddressesAreCountedByTheirKey) {
    EXPECT_EQ(Admission::key_of("192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(Admission::key_of("::ffff:192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(Admission::key_of("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(Admission::key_of("2001:db8:1:2:bbbb::7"), "2001:db8:1:2::/64");
    EXPECT_EQ(Admission::key_of("::1"), "::/64");
    Fixture f;
    EXPECT_NE(f.enter("2001:db8:1:2::a"), 0u);
    EXPECT_NE(f.enter("2001:db8:1:2::b"), 0u);
    EXPECT_EQ(f.enter("2001:db8:1:2::c"), 0u); // the /64's bound
    EXPECT_NE(f.enter("2001:db8:1:3::a"), 0u);
}

// One back-off for both transports: the failures of an address count
// together, whoever reports them, and apart from other addresses'.
TEST(Admission, FailuresOfAnAddressAddUpWhicheverWayTheyCame) {
    Fixture f;
    EXPECT_EQ(f.admission.failed("192.0.2.1", f.now), 1000ms); // say, over telnet
    EXPECT_EQ(f.admission.failed("::ffff:192.0.2.1", f.now), 1000ms); // over SSH
    EXPECT_EQ(f.admission.failed("192.0.2.1", f.now), 2000ms);
    EXPECT_EQ(f.admission.failed("192.0.2.1", f.now), 4000ms);
    EXPECT_EQ(f.admission.failed("192.0.2.2", f.now), 1000ms);
}

} // namespace
