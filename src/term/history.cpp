// The command history of a session: the last 20 distinct lines in a ring.
//
// While fewer than 20 lines are stored they sit in slots 0 to item_num - 1,
// oldest first; a full ring has its oldest line in slot (last + 1) mod 20.
#include "vx-cli/cli_history.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/alloc.hpp"
#include "core/check.hpp"
#include "vx-cli/cli_str.h"

// The history command and hosts walk the ring through these fields.
static_assert(std::is_standard_layout_v<cli_history_t>);
static_assert(std::is_standard_layout_v<cli_history_item_t>);
static_assert(offsetof(cli_history_t, ring) == 0);

namespace {

constexpr uint32_t kSlots = CLI_HISTORY_MAX;

uint32_t next_slot(uint32_t slot) noexcept { return (slot + 1) % kSlots; }
uint32_t prev_slot(uint32_t slot) noexcept { return (slot + kSlots - 1) % kSlots; }

// The slot of the oldest stored line.
uint32_t oldest_slot(const cli_history_t *h) noexcept {
    return h->item_num == kSlots ? next_slot(h->last) : 0;
}

} // namespace

extern "C" {

cli_history_t *cli_history_new(void) noexcept {
    auto *h = static_cast<cli_history_t *>(cli::detail::mem_calloc(1, sizeof(cli_history_t)));
    if (h == nullptr)
        return nullptr;
    h->last = 0xFFFFFFFFu;
    return h;
}

void cli_history_delete(cli_history_t *history) noexcept {
    if (history == nullptr)
        return;
    // Every slot, not only the first item_num: a removal that no add
    // followed leaves the lines off slot 0, and they must not leak.
    for (cli_history_item_t *item : history->ring)
        cli_history_item_delete(item);
    std::free(history);
}

void cli_histroy_add(cli_history_t *history, const char *line) noexcept {
    if (history == nullptr)
        return;
    CLI_CHECK_ARG_VOID(line != nullptr);
    // The item is made before anything moves: without memory the history
    // stays as it was instead of holding an empty slot.
    cli_history_item_t *item = cli_history_item_new(line, history->next_index);
    if (item == nullptr)
        return;
    cli_history_remove_duplicate(history, line);
    ++history->next_index;
    uint32_t slot = next_slot(history->last); // 0xFFFFFFFF + 1 wraps to slot 0
    if (history->item_num == kSlots)
        cli_history_item_delete(history->ring[slot]);
    else
        ++history->item_num;
    history->ring[slot] = item;
    history->last = slot;
}

void cli_history_remove_duplicate(cli_history_t *history, const char *line) noexcept {
    if (history == nullptr || line == nullptr)
        return;
    uint32_t start = oldest_slot(history);
    uint32_t n = history->item_num;
    uint32_t k = 0;
    while (k < n) {
        const cli_history_item_t *item = history->ring[(start + k) % kSlots];
        if (item != nullptr && std::strcmp(item->line, line) == 0)
            break;
        ++k;
    }
    if (k == n)
        return;
    cli_history_item_delete(history->ring[(start + k) % kSlots]);
    // The newer lines move one slot towards the older end.
    for (; k + 1 < n; ++k)
        history->ring[(start + k) % kSlots] = history->ring[(start + k + 1) % kSlots];
    history->ring[(start + n - 1) % kSlots] = nullptr;
    --history->item_num;
    history->last = prev_slot(history->last);
}

cli_history_item_t *cli_history_getfirst(cli_history_t *history,
                                         cli_history_iter_t *iter) noexcept {
    CLI_CHECK_ARG(history != nullptr && iter != nullptr, nullptr);
    iter->history = history;
    if (history->item_num == 0)
        return nullptr;
    iter->pos = oldest_slot(history);
    return history->ring[iter->pos];
}

cli_history_item_t *cli_history_getlast(cli_history_t *history,
                                        cli_history_iter_t *iter) noexcept {
    CLI_CHECK_ARG(history != nullptr && iter != nullptr, nullptr);
    if (history->item_num == 0)
        return nullptr;
    iter->history = history;
    iter->pos = history->last;
    return history->ring[iter->pos];
}

cli_history_item_t *cli_history_getnext(cli_history_iter_t *iter) noexcept {
    // A position outside the ring (an iterator bound by getfirst on an empty
    // history never got one) is refused rather than read through.
    CLI_CHECK_ARG(iter != nullptr && iter->history != nullptr && iter->pos < kSlots, nullptr);
    const cli_history_t *h = iter->history;
    if (h->item_num == 0 || iter->pos == h->last)
        return nullptr;
    iter->pos = next_slot(iter->pos);
    return h->ring[iter->pos];
}

cli_history_item_t *cli_history_getprevious(cli_history_iter_t *iter) noexcept {
    CLI_CHECK_ARG(iter != nullptr && iter->history != nullptr && iter->pos < kSlots, nullptr);
    const cli_history_t *h = iter->history;
    if (h->item_num == 0 || iter->pos == oldest_slot(h))
        return nullptr;
    iter->pos = prev_slot(iter->pos);
    return h->ring[iter->pos];
}

cli_history_item_t *cli_history_item_new(const char *line, uint32_t index) noexcept {
    auto *item = static_cast<cli_history_item_t *>(
        cli::detail::mem_malloc(sizeof(cli_history_item_t)));
    if (item == nullptr)
        return nullptr;
    item->line = cli_strdup(line);
    if (item->line == nullptr) {
        std::free(item);
        return nullptr;
    }
    item->index = index;
    return item;
}

void cli_history_item_delete(cli_history_item_t *item) noexcept {
    if (item == nullptr)
        return;
    cli_strfree(item->line);
    std::free(item);
}

char *cli_history_item_get_line(const cli_history_item_t *item) noexcept {
    return item != nullptr ? item->line : nullptr;
}

uint32_t cli_history_item_get_index(const cli_history_item_t *item) noexcept {
    return item != nullptr ? item->index : 0;
}

} // extern "C"
