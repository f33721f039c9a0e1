// The switches of the output additions, read at every key by every session.
#include "core/additions.hpp"

#include <atomic>

namespace {

std::atomic<bool> filters{false};
std::atomic<bool> pager{false};
std::atomic<bool> keys{false};
std::atomic<bool> large_help{false};

} // namespace

namespace cli::detail {

bool filters_on() noexcept {
    return filters.load(std::memory_order_relaxed);
}

void set_filters_on(bool on) noexcept {
    filters.store(on, std::memory_order_relaxed);
}

bool pager_on() noexcept {
    return pager.load(std::memory_order_relaxed);
}

void set_pager_on(bool on) noexcept {
    pager.store(on, std::memory_order_relaxed);
}

bool keys_on() noexcept {
    return keys.load(std::memory_order_relaxed);
}

void set_keys_on(bool on) noexcept {
    keys.store(on, std::memory_order_relaxed);
}

bool large_help_on() noexcept {
    return large_help.load(std::memory_order_relaxed);
}

void set_large_help_on(bool on) noexcept {
    large_help.store(on, std::memory_order_relaxed);
}

} // namespace cli::detail
