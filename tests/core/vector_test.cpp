#include <gtest/gtest.h>

#include "core/alloc.hpp"
#include "vx-cli/cli_vector.h"

namespace {

TEST(Vector, CapacityGrowsOneFourEightThenDoubles) {
    cli_vector_t v;
    cli_vector_init(&v);
    int items[40];
    const uint32_t want[] = {1, 4, 4, 4, 8, 8, 8, 8, 16};
    for (uint32_t i = 0; i < 9; ++i) {
        cli_vector_add(&v, &items[i]);
        EXPECT_EQ(v.capacity, want[i]) << "after append " << i + 1;
        EXPECT_EQ(cli_vector_count(&v), i + 1);
    }
    for (uint32_t i = 9; i < 40; ++i)
        cli_vector_add(&v, &items[i]);
    EXPECT_EQ(v.capacity, 64u);
    for (uint32_t i = 0; i < 40; ++i)
        EXPECT_EQ(cli_vector_get(&v, i), &items[i]);
    cli_vector_free(&v);
    EXPECT_EQ(v.data, nullptr);
}

TEST(Vector, GetSetDeleteOutsideCountDoNothing) {
    cli_vector_t v;
    cli_vector_init(&v);
    int a = 0, b = 0, c = 0, d = 0;
    cli_vector_add(&v, &a);
    cli_vector_add(&v, &b);
    cli_vector_add(&v, &c);
    EXPECT_EQ(cli_vector_get(&v, 3), nullptr);
    cli_vector_set(&v, 3, &d);
    cli_vector_delete(&v, 3);
    EXPECT_EQ(v.count, 3u);

    cli_vector_delete(&v, 1);
    ASSERT_EQ(v.count, 2u);
    EXPECT_EQ(cli_vector_get(&v, 0), &a);
    EXPECT_EQ(cli_vector_get(&v, 1), &c);
    EXPECT_EQ(v.capacity, 4u);

    cli_vector_set(&v, 0, &d);
    EXPECT_EQ(cli_vector_get(&v, 0), &d);
    // After a deletion appends still follow the growth rule.
    cli_vector_add(&v, &a);
    cli_vector_add(&v, &b);
    cli_vector_add(&v, &c);
    EXPECT_EQ(v.count, 5u);
    EXPECT_EQ(v.capacity, 8u);
    cli_vector_free(&v);
}

int cmp_int_slots(const void *a, const void *b) {
    int x = **static_cast<int *const *>(a);
    int y = **static_cast<int *const *>(b);
    return (x > y) - (x < y);
}

TEST(Vector, SortsSlotsWithTheComparison) {
    cli_vector_t v;
    cli_vector_init(&v);
    int values[] = {5, 1, 4, 2, 3};
    for (int &x : values)
        cli_vector_add(&v, &x);
    cli_vector_qsort(&v, sizeof(void *), cmp_int_slots);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(*static_cast<int *>(cli_vector_get(&v, i)), static_cast<int>(i + 1));
    cli_vector_free(&v);
}

TEST(Vector, FailedGrowthKeepsTheStoredSlots) {
    cli_vector_t v;
    cli_vector_init(&v);
    int a = 0, b = 0;
    cli_vector_add(&v, &a);
    cli::detail::mem_fail_after(0);
    cli_vector_add(&v, &b);
    cli::detail::mem_fail_after(-1);
    EXPECT_EQ(v.count, 1u);
    EXPECT_EQ(cli_vector_get(&v, 0), &a);
    cli_vector_free(&v);
}

} // namespace
