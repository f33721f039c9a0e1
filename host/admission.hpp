// How a connection to the host is admitted, for every way in (telnet and
// SSH): one object in the process, asked by both servers, so that the
// bounds and the back-off are shared.
//
// A connection that has not logged in yet is "waiting".  The waiting
// connections are bounded, apart from the sessions (each server bounds its
// sessions itself):
// - at most `max_waiting` at once, over both transports;
// - at most `max_waiting_per_address` from one address (an IPv6 address
//   counts by its /64, which one machine usually holds whole); a new one
//   beyond is refused;
// - beyond `max_waiting`, a new connection may push out a waiting one of
//   another address only when that address weighs clearly more (by over
//   `margin`), or when the waiting one has waited past `protected_time` and
//   the new address weighs no more than its own (but for the margin);
//   otherwise the new connection is refused.  Of those it may push out, the
//   one of the heaviest address goes, then the one that has waited longest.
//   An address weighs its connections waiting now (the new one with them)
//   and its recent connections that did not log in (refused, pushed out, or
//   ended before a login), a count that halves every `pressure_half_life`,
//   kept for at most `max_addresses` addresses.
// A connection from a known address (one that has logged in within
// `known_time`, kept for at most `max_addresses` addresses) weighs nothing.
// An attacker that renews its connections as they are refused or dropped
// makes its addresses heavy, however many it rotates over: none of them can
// push out the connection of a user whose connections log in (which weighs
// 1, or nothing once known), and the user pushes out theirs.  Connections
// held without renewal, from addresses with no such past, give way to a
// newcomer as light once they have waited `protected_time`, the heaviest
// and the longest waiting first; a user's login is over well within it.
// An attacker that paces its connections over enough fresh addresses can
// keep every place young, and so refuse a newcomer with no past (a first
// login from a new address) while it goes on; a known address pushes its
// connections out all the same, and they never push out its own.
// Every failed login is answered after a delay that grows with the failures
// of the address on either transport (LoginBackoff).  The password checks
// (digests) of one address are so bounded by its waiting connections, each
// one check at a time and each followed by the address's delay.
//
//   vx_host::Admission admission(limits);
//   auto verdict = admission.enter("192.0.2.7", [conn] { conn->cut(); });
//   if (!verdict.ticket) refuse(verdict.reason);
//   ... admission.logged_in(verdict.ticket);  ... admission.leave(verdict.ticket);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "login_backoff.hpp"

namespace vx_host {

class Admission {
  public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        unsigned max_waiting = 16;
        unsigned max_waiting_per_address = 4;
        std::chrono::milliseconds protected_time{2000};
        double margin = 0.5;
        std::chrono::milliseconds pressure_half_life{10000};
        std::size_t max_addresses = 4096;
        std::chrono::hours known_time{24};
        LoginBackoff::Settings backoff{};
    };

    // 0: refused.
    using Ticket = uint64_t;
    struct Verdict {
        Ticket ticket = 0;
        // When refused, why (a line for the host's notices); when admitted
        // after pushing one out, what was pushed out.
        std::string notice;
    };

    explicit Admission(const Limits &limits);
    Admission(const Admission &) = delete;
    Admission &operator=(const Admission &) = delete;

    // A new connection from `address` (numeric).  `cut` ends it before its
    // login when it is pushed out: it is called with the admission's lock
    // held (it must not call back into the admission), at most once, and
    // never after leave() or logged_in() for the ticket has returned.
    Verdict enter(const std::string &address, std::function<void()> cut,
                  Clock::time_point now = Clock::now());
    // The connection has logged in: no longer waiting, and its address
    // known.  False when it was pushed out first.
    bool logged_in(Ticket ticket, Clock::time_point now = Clock::now());
    // The connection has ended (nothing when it had logged in or been pushed
    // out already).
    void leave(Ticket ticket, Clock::time_point now = Clock::now());
    // A failed login from the address: the delay before it is answered.
    std::chrono::milliseconds failed(const std::string &address,
                                     Clock::time_point now = Clock::now());

    // The key an address is counted by: IPv4 as it is (also when written as
    // an IPv4-mapped IPv6 address), other IPv6 addresses by their /64.
    static std::string key_of(const std::string &address);

  private:
    struct Waiting {
        std::string key;
        std::string address;
        Clock::time_point since;
        std::function<void()> cut;
    };
    struct Pressure {
        double failures = 0; // connections that did not log in, decaying
        Clock::time_point last;
    };
    // The address's recent connections that did not log in, with one more
    // now when `count`.
    double pressure_locked(const std::string &key, Clock::time_point now, bool count);
    // What `count` connections waiting from the address weigh, with its
    // recent connections that did not log in.
    double weight_locked(const std::string &key, unsigned count, Clock::time_point now);

    const Limits limits_;
    LoginBackoff backoff_;
    std::mutex mutex_;
    Ticket next_ = 0;
    std::map<Ticket, Waiting> waiting_; // in the order they came
    std::map<std::string, Pressure> pressure_;
    std::map<std::string, Clock::time_point> known_; // an address's last login
};

} // namespace vx_host
