// cli_vector_t: a growable array of pointers (capacity 1, 4, 8, 16, ...).
//
// A vector whose capacity is below its count borrows its slots: they are a
// constant table (a pre-built node's commands) that the vector neither
// writes nor frees.  A change first copies the slots to the heap.
#include "vx-cli/cli_vector.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"

using cli::detail::mem_malloc;
using cli::detail::mem_realloc;

namespace {

bool borrowed(const cli_vector_t *v) noexcept { return v->capacity < v->count; }

// The capacity of the growth rule that first holds n slots.
uint32_t capacity_for(uint32_t n) noexcept {
    uint32_t capacity = 1;
    while (capacity < n)
        capacity = capacity == 1 ? 4 : capacity * 2;
    return capacity;
}

// Gives a borrowing vector heap slots of its own holding the same pointers,
// with room for `room` of them; false without memory (nothing changes).
bool own_slots(cli_vector_t *v, uint32_t room) noexcept {
    const uint32_t capacity = capacity_for(room);
    auto **data = static_cast<void **>(mem_malloc(capacity * sizeof(void *)));
    if (data == nullptr)
        return false;
    std::memcpy(data, v->data, v->count * sizeof(void *));
    v->data = data;
    v->capacity = capacity;
    return true;
}

} // namespace

extern "C" {

void cli_vector_init(cli_vector_t *v) noexcept {
    v->data = nullptr;
    v->capacity = 0;
    v->count = 0;
}

uint32_t cli_vector_count(const cli_vector_t *v) noexcept {
    return v->count;
}

void cli_vector_add(cli_vector_t *v, void *p) noexcept {
    if (borrowed(v)) {
        if (!own_slots(v, v->count + 1))
            return;
    } else if (v->capacity == 0) {
        auto **data = static_cast<void **>(mem_realloc(v->data, sizeof(void *)));
        if (data == nullptr)
            return;
        v->data = data;
        v->capacity = 1;
    }
    if (v->count == v->capacity) {
        uint32_t capacity = v->capacity == 1 ? 4 : v->capacity * 2;
        auto **data = static_cast<void **>(mem_realloc(v->data, capacity * sizeof(void *)));
        if (data == nullptr)
            return;
        v->data = data;
        v->capacity = capacity;
    }
    v->data[v->count++] = p;
}

void *cli_vector_get(const cli_vector_t *v, uint32_t i) noexcept {
    return i < v->count ? v->data[i] : nullptr;
}

void cli_vector_set(cli_vector_t *v, uint32_t i, void *p) noexcept {
    if (i < v->count && (!borrowed(v) || own_slots(v, v->count)))
        v->data[i] = p;
}

void cli_vector_delete(cli_vector_t *v, uint32_t i) noexcept {
    if (i >= v->count || (borrowed(v) && !own_slots(v, v->count)))
        return;
    std::memmove(&v->data[i], &v->data[i + 1], (v->count - i - 1) * sizeof(void *));
    v->count--;
}

void cli_vector_qsort(cli_vector_t *v, uint32_t size, int (*cmp)(const void *, const void *)) noexcept {
    if (v->count > 1 && (!borrowed(v) || own_slots(v, v->count)))
        std::qsort(v->data, v->count, size, cmp);
}

void cli_vector_free(cli_vector_t *v) noexcept {
    if (!borrowed(v))
        std::free(v->data);
    v->data = nullptr;
}

} // extern "C"
