// The switches of the output additions, read at every key by every session.
#include "core/additions.hpp"

#include <atomic>

namespace {

std::atomic<bool> filters{false};
std::atomic<bool> pager{false};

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

} // namespace cli::detail
