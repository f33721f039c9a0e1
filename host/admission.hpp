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
// - beyond `max_waiting`, a new connection may push out a waiting one only
//   when the waiting one's address has connected clearly more often of late
//   (twice the new address's recent connects, or more), or has waited past
//   `protected_time` and has connected at least as often.  Each address's
//   recent connects are a count that halves every `pressure_half_life`, kept
//   for at most `max_addresses` addresses.  A user who connects now and then
//   is never pushed out in its first seconds by an attacker, however many
//   addresses the attacker rotates over: to push it out the attacker must
//   connect from an address quieter than half the user's own.  Otherwise the
//   new connection is refused.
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
        std::chrono::milliseconds protected_time{5000};
        std::chrono::milliseconds pressure_half_life{10000};
        std::size_t max_addresses = 4096;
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
    // The connection has logged in: no longer waiting.  False when it was
    // pushed out first.
    bool logged_in(Ticket ticket);
    // The connection has ended (nothing when it had logged in or been pushed
    // out already).
    void leave(Ticket ticket);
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
        double connects = 0;
        Clock::time_point last;
    };
    // The address's recent connects, with one more now when `count`.
    double pressure_locked(const std::string &key, Clock::time_point now, bool count);

    const Limits limits_;
    LoginBackoff backoff_;
    std::mutex mutex_;
    Ticket next_ = 0;
    std::map<Ticket, Waiting> waiting_; // in the order they came
    std::map<std::string, Pressure> pressure_;
};

} // namespace vx_host
