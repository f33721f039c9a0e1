// How long a failed login from an address is answered after: a second for
// the first failures, then twice as long for each further one, up to a cap.
// An address is forgotten once it has not failed for a while.
//
//   vx_host::LoginBackoff backoff;
//   auto wait = backoff.failed("192.0.2.7");   // 1 s, 1 s, 2 s, 4 s ... 16 s
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace vx_host {

class LoginBackoff {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        std::chrono::milliseconds first{1000}; // the delay of the first failures
        unsigned free_failures = 2;            // failures answered after `first` alone
        std::chrono::milliseconds cap{16000};
        std::chrono::milliseconds forget{600000}; // an address quiet this long starts again
        std::size_t max_addresses = 4096;         // the oldest are forgotten beyond
    };

    LoginBackoff() = default;
    explicit LoginBackoff(const Settings &settings) : settings_(settings) {}

    // One more failure from the address: the delay before it is answered.
    std::chrono::milliseconds failed(const std::string &address, Clock::time_point now = Clock::now());
    // The failures the address has to its name now.
    unsigned failures(const std::string &address, Clock::time_point now = Clock::now());

  private:
    struct Record {
        unsigned failures = 0;
        Clock::time_point last;
    };
    void forget_old_locked(Clock::time_point now);

    const Settings settings_{};
    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

} // namespace vx_host
