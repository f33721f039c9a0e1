// The admission of connections shared by the host's telnet and SSH servers.
#include "admission.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cmath>

namespace vx_host {

Admission::Admission(const Limits &limits) : limits_(limits), backoff_(limits.backoff) {}

std::string Admission::key_of(const std::string &address) {
    in6_addr a6{};
    // Text that does not parse as IPv6, plain IPv4 included, is its own key, unchanged.
    if (::inet_pton(AF_INET6, address.c_str(), &a6) != 1)
        return address;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        // A mapped address carries its IPv4 part in the last 4 of its 16 bytes. Written in dotted
        // form, it gives the same key as the plain IPv4 address.
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof(text));
        return text;
    }
    // Clears the lower 64 bits, so that every address of one /64 prints as the same text.
    std::fill(a6.s6_addr + 8, a6.s6_addr + 16, 0);
    char text[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET6, &a6, text, sizeof(text));
    return std::string(text) + "/64";
}

// Decay is worked out only when an address is looked up: the count is brought forward from `last`
// to `now`, then raised if asked. The caller holds mutex_.
double Admission::pressure_locked(const std::string &key, Clock::time_point now, bool count) {
    auto it = pressure_.find(key);
    if (it == pressure_.end()) {
        // A mere question makes no entry, so weighing addresses cannot fill the table.
        if (!count)
            return 0;
        // The table is bounded: the address heard from longest ago goes.
        if (pressure_.size() >= limits_.max_addresses) {
            auto oldest = std::min_element(pressure_.begin(), pressure_.end(),
                                           [](const auto &a, const auto &b) {
                                               return a.second.last < b.second.last;
                                           });
            pressure_.erase(oldest);
        }
        it = pressure_.emplace(key, Pressure{0, now}).first;
    }
    Pressure &p = it->second;
    const double elapsed = std::chrono::duration<double>(now - p.last).count();
    const double half_life = std::chrono::duration<double>(limits_.pressure_half_life).count();
    // With a half-life of 10 s, a count of 4 looked up 20 s later becomes 4 * 2^-2 = 1. Callers
    // take `now` before they get the lock, so it can lie before `last`; then nothing decays and
    // `last` does not move back.
    if (elapsed > 0 && half_life > 0)
        p.failures *= std::exp2(-elapsed / half_life);
    if (now > p.last)
        p.last = now;
    if (count)
        p.failures += 1;
    return p.failures;
}

// Being known only takes the waiting connections out of the weight; recent failures of the address
// still count.
double Admission::weight_locked(const std::string &key, unsigned count, Clock::time_point now) {
    auto it = known_.find(key);
    const bool known = it != known_.end() && now - it->second < limits_.known_time;
    return pressure_locked(key, now, false) + (known ? 0 : count);
}

Admission::Verdict Admission::enter(const std::string &address, std::function<void()> cut,
                                    Clock::time_point now) {
    const std::string key = key_of(address);
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned from_address = 0;
    for (const auto &[ticket, w] : waiting_)
        from_address += w.key == key ? 1 : 0;
    // The newcomer is counted with those already waiting, so a fresh address weighs 1.
    const double mine = weight_locked(key, from_address + 1, now);
    Verdict verdict;
    const std::string total = std::to_string(waiting_.size());
    if (from_address >= limits_.max_waiting_per_address) {
        // A refusal raises the pressure of the address, so repeated attempts make it heavier.
        pressure_locked(key, now, true);
        verdict.notice = "connection from " + address + " refused: " +
                         std::to_string(from_address) + " connections from it waiting to log in";
        return verdict;
    }
    if (waiting_.size() >= limits_.max_waiting) {
        std::map<std::string, unsigned> counts; // waiting, by address
        for (const auto &[ticket, w] : waiting_)
            ++counts[w.key];
        // The one to push out: of those the rule allows, the address that
        // has connected most, then the one that has waited longest.
        auto victim = waiting_.end();
        double victim_pressure = 0;
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            const Waiting &w = it->second;
            if (w.key == key)
                continue; // connections of one address never push out each other
            const double theirs = weight_locked(w.key, counts[w.key], now);
            // With the default margin of 0.5 and a newcomer weighing 1, an address with three
            // waiting weighs 3, over 1.5, and can be pushed out at once. One with a single
            // connection weighs 1 and gives way only after `protected_time`, since 1 <= 1.5.
            const bool heavier = theirs > mine + limits_.margin;
            const bool stale = now - w.since >= limits_.protected_time &&
                               mine <= theirs + limits_.margin;
            if (!heavier && !stale)
                continue;
            // The map runs in ticket order and the comparison is strict, so among equal weights
            // the earliest connection stays the choice.
            if (victim == waiting_.end() || theirs > victim_pressure) {
                victim = it;
                victim_pressure = theirs;
            }
        }
        if (victim == waiting_.end()) {
            pressure_locked(key, now, true);
            verdict.notice = "connection from " + address + " refused: " + total +
                             " connections waiting to log in";
            return verdict;
        }
        verdict.notice = "connection from " + victim->second.address +
                         " closed to make room: " + total + " connections waiting to log in";
        // Moved out because the entry is erased before the call. The lock is still held during it,
        // so a leave() for the same ticket cannot return while the cut is running.
        std::function<void()> victim_cut = std::move(victim->second.cut);
        pressure_locked(victim->second.key, now, true);
        waiting_.erase(victim);
        if (victim_cut)
            victim_cut();
    }
    // Counts from 1, which keeps 0 free to mean refused.
    verdict.ticket = ++next_;
    waiting_.emplace(verdict.ticket, Waiting{key, address, now, std::move(cut)});
    return verdict;
}

bool Admission::logged_in(Ticket ticket, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = waiting_.find(ticket);
    if (it == waiting_.end())
        return false;
    // Only a login makes an entry, so the table is bounded by the logins:
    // the address that logged in longest ago goes.
    if (known_.size() >= limits_.max_addresses && known_.count(it->second.key) == 0)
        known_.erase(
            std::min_element(known_.begin(), known_.end(),
                             [](const auto &a, const auto &b) { return a.second < b.second; }));
    // A further login renews the time. The pressure of the address is not cleared by it.
    known_[it->second.key] = now;
    // With the entry gone, the later leave() finds nothing and counts no failure.
    waiting_.erase(it);
    return true;
}

void Admission::leave(Ticket ticket, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = waiting_.find(ticket);
    // Also the way out for ticket 0 and for a connection pushed out, whose failure enter() has
    // already counted.
    if (it == waiting_.end())
        return;
    // Ended before its login.
    pressure_locked(it->second.key, now, true);
    waiting_.erase(it);
}

// Only the back-off is told here; the pressure rises when the connection ends without a login, not
// with each wrong password.
std::chrono::milliseconds Admission::failed(const std::string &address, Clock::time_point now) {
    return backoff_.failed(key_of(address), now);
}

} // namespace vx_host
