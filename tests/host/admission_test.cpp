// The host's admission of connections that have not logged in, in the test
// process with a clock of the test's own: its bounds, whom it pushes out to
// make room, and the back-off it shares between transports.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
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
// the real user out within 10 ms.  So for a user who has logged in before,
// and for a first login from its address.
TEST(Admission, RenewingFromManyAddressesNeverPushesOutAUserThatLogsIn) {
    for (bool logged_in_before : {true, false}) {
        SCOPED_TRACE(logged_in_before ? "logged in before" : "a first login");
        Fixture f;
        // Logins leave no weight.
        for (int i = 0; logged_in_before && i < 10; ++i) {
            EXPECT_TRUE(f.admission.logged_in(f.enter("192.0.2.7"), f.now));
        }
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
        EXPECT_TRUE(f.admission.logged_in(user, f.now));
    }
}

struct PacedAttack {
    unsigned tries = 0;
    unsigned refused = 0;
    unsigned pushed_out = 0;
};

// 60 s of the attack; after its first 20 s a user tries every 100 ms and
// takes 50 ms to log in: from 192.0.2.7, which logged in an hour before the
// attack, or when `fresh` from a new address each time (a first login).
PacedAttack paced_attack(bool fresh) {
    const std::string address = "192.0.2.7";
    Admission admission{Admission::Limits{}};
    Admission::Clock::time_point now = Admission::Clock::now();
    if (!fresh)
        admission.logged_in(admission.enter(address, nullptr, now).ticket, now);
    now += 1h;
    struct Held {
        Admission::Ticket ticket;
        Admission::Clock::time_point since;
        std::shared_ptr<bool> cut;
    };
    std::vector<Held> held;
    PacedAttack result;
    bool user_cut = false;
    Admission::Ticket user = 0;
    Admission::Clock::time_point user_since;
    for (int ms = 0, next = 0; ms < 60000; ms += 5, now += 5ms) {
        if (ms % 125 == 0) {
            auto cut = std::make_shared<bool>(false);
            auto cut_it = [cut] { *cut = true; };
            Admission::Ticket t =
                admission.enter("10.0.0." + std::to_string(next), cut_it, now).ticket;
            next = (next + 1) % 249;
            if (t != 0)
                held.push_back({t, now, cut});
        }
        for (auto it = held.begin(); it != held.end();) {
            if (*it->cut || now - it->since >= 3s) {
                if (!*it->cut)
                    admission.leave(it->ticket, now);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        if (user != 0 && now - user_since >= 50ms) {
            result.pushed_out += user_cut || !admission.logged_in(user, now) ? 1 : 0;
            user = 0;
        }
        if (ms >= 20000 && ms % 100 == 0) {
            ++result.tries;
            user_cut = false;
            const std::string from =
                fresh ? "2001:db8:" + std::to_string(result.tries) + "::1" : address;
            auto cut_user = [&user_cut] { user_cut = true; };
            user = admission.enter(from, cut_user, now).ticket;
            user_since = now;
            result.refused += user == 0 ? 1 : 0;
        }
    }
    return result;
}

// Paced over enough fresh addresses (one new connection every 125 ms over
// 249, each held to the login time), attackers used to refuse every
// newcomer: their own fresh connections pushed out those that had waited
// past the protected time, so every place stayed young, and a user who
// had logged in before was refused as a first-time one (400 of 400 tries).
// A known address now weighs nothing: it pushes one of them out, and they
// never push out its connection.
TEST(Admission, AttackersPacedOverFreshAddressesNeverRefuseAKnownAddress) {
    PacedAttack known = paced_attack(false);
    EXPECT_EQ(known.refused, 0u) << "of " << known.tries;
    EXPECT_EQ(known.pushed_out, 0u);
    // What the attack holds: a first login from a new address waits it out.
    PacedAttack first = paced_attack(true);
    EXPECT_GT(first.refused, first.tries / 2);
}

TEST(Admission, WhomANewConnectionMayPushOut) {
    struct Case {
        const char *name;
        int victim_failures; // connections of the waiting ones' addresses that did not log in
        std::chrono::milliseconds waited;
        int newcomer_failures;
        bool pushed_out;
        // Logins before: the newcomer's address that many hours ago (-1:
        // never), and the waiting ones' addresses just before they came.
        int newcomer_login_hours_ago = -1;
        bool victims_known = false;
    };
    const Case cases[] = {
        {"addresses without a past, waiting briefly", 0, 1000ms, 0, false},
        {"addresses without a past, waiting past the protected time", 0, 3000ms, 0, true},
        {"heavier addresses, waiting briefly", 2, 0ms, 0, true},
        {"addresses as heavy, waiting briefly", 2, 0ms, 2, false},
        {"a heavy newcomer, the others waiting long", 0, 3000ms, 3, false},
        {"a heavy newcomer, the others twice as heavy", 9, 0ms, 3, true},
        {"a known newcomer, the others without a past waiting briefly", 0, 0ms, 0, true, 1},
        {"a newcomer known over a day ago, the others waiting briefly", 0, 0ms, 0, false, 25},
        {"a newcomer without a past, known ones waiting long", 0, 3000ms, 0, false, -1, true},
        {"a known newcomer, known ones waiting briefly", 0, 1000ms, 0, false, 1, true},
        {"a known newcomer, known ones waiting long", 0, 3000ms, 0, true, 1, true},
        {"a known newcomer, known ones with failures waiting briefly", 2, 0ms, 0, true, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.newcomer_login_hours_ago >= 0) {
            EXPECT_TRUE(f.admission.logged_in(f.enter("198.51.100.9"), f.now));
            f.now += std::chrono::hours(c.newcomer_login_hours_ago);
        }
        for (int i = 0; i < c.newcomer_failures; ++i)
            f.admission.leave(f.enter("198.51.100.9"), f.now);
        for (int w = 0; w < 4; ++w) {
            const std::string address = "203.0.113." + std::to_string(w);
            if (c.victims_known) {
                EXPECT_TRUE(f.admission.logged_in(f.enter(address), f.now));
            }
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
