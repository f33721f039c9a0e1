#include "ssh/log.hpp"

#include <cstdio>

namespace cli::ssh {

void Log::notice(const std::string &message) const noexcept {
    if (fn_ != nullptr) {
        fn_(ctx_, message.c_str());
        return;
    }
    // One call, so that notices of several threads do not mix.
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
}

} // namespace cli::ssh
