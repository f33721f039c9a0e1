// Many sessions at once: a session per thread, the bound of sessions
// filled, a gate that holds clients, and one more session after the load.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load/load_script.hpp"

namespace vx_load {

// Runs session(s, why) for every s below n, each on a thread of its own,
// all at once; the failures, as "session S: why".
template <typename F>
std::vector<std::string> on_threads(unsigned n, F session) {
    std::mutex errors_mutex;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (unsigned s = 0; s < n; ++s) {
        threads.emplace_back([&, s] {
            std::string why;
            if (!session(s, why)) {
                std::lock_guard<std::mutex> lock(errors_mutex);
                errors.push_back("session " + std::to_string(s) + ": " + why);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    return errors;
}

// Exactly the bound of sessions is admitted: `bound` of them greet all at
// once, one_more(when) checks that the next is told there are too many,
// then they all log out.
template <typename Conn, typename Check>
void fill_the_bound(uint16_t port, unsigned bound, const char *when, Check one_more) {
    std::vector<std::unique_ptr<Conn>> full;
    for (unsigned i = 0; i < bound; ++i)
        full.push_back(std::make_unique<Conn>(port));
    std::vector<std::string> errors =
        on_threads(bound, [&](unsigned i, std::string &why) { return full[i]->greet(why); });
    EXPECT_TRUE(errors.empty()) << when << ", " << errors.size()
                                << " of the sessions up to the bound: " << errors.front();
    one_more(when);
    for (auto &c : full) {
        std::string why;
        EXPECT_TRUE(c->exchange("logout\r", "logout\r\n", why) && c->expect_end(why))
            << when << ": " << why;
    }
}

// Holds threads (clients that never read) until it is opened.
class Gate {
  public:
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        opened_cv_.wait(lock, [&] { return opened_; });
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            opened_ = true;
        }
        opened_cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_cv_;
    bool opened_ = false;
};

// A session alone after the load: one round (`round`) in full, then the
// logout; false with why at the first answer that is not exactly right.
template <typename Conn>
bool one_more_session(Conn &c, unsigned round, const References &ref, std::string &why) {
    std::vector<Step> steps;
    add_round(steps, 0, round, ref);
    add_logout(steps);
    std::atomic<uint64_t> answered{0};
    Live alone;
    return run_steps(c, steps, answered, alone, why);
}

} // namespace vx_load
