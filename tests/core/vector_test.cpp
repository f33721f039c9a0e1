/*
 * Checks the pointer vector in its two states: owning a heap array, and borrowing a constant
 * table, which is marked by a capacity below the count. The owning tests follow the growth of the
 * capacity, access outside the count, sorting, and a growth that fails. The borrowing tests run
 * the same operations from a fixture and confirm that a change moves the slots to the heap first,
 * or leaves everything alone when there is no memory. The vector stores addresses and does not own
 * what they point to, so the tests use local and static integers.
 */
#include <gtest/gtest.h>

#include "core/alloc.hpp"
#include "vx-cli/cli_vector.h"

namespace {

TEST(Vector, CapacityGrowsOneFourEightThenDoubles) {
    cli_vector_t v;
    cli_vector_init(&v);
    // Left without values on purpose of the checks: only the addresses are stored and compared,
    // and no element is read.
    int items[40];
    const uint32_t want[] = {1, 4, 4, 4, 8, 8, 8, 8, 16};
    for (uint32_t i = 0; i < 9; ++i) {
        cli_vector_add(&v, &items[i]);
        EXPECT_EQ(v.capacity, want[i]) << "after append " << i + 1;
        EXPECT_EQ(cli_vector_count(&v), i + 1);
    }
    for (uint32_t i = 9; i < 40; ++i)
        cli_vector_add(&v, &items[i]);
    // Capacity 16 is full at the 17th append and becomes 32, and the 33rd makes it 64, which holds
    // all forty.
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
    // A deletion closes the gap but keeps the capacity.
    EXPECT_EQ(v.capacity, 4u);

    cli_vector_set(&v, 0, &d);
    EXPECT_EQ(cli_vector_get(&v, 0), &d);
    // After a deletion appends still follow the growth rule.
    cli_vector_add(&v, &a);
    cli_vector_add(&v, &b);
    cli_vector_add(&v, &c);
    // Two slots were left and three were added; the fifth no longer fits in 4, so the capacity
    // goes to 8.
    EXPECT_EQ(v.count, 5u);
    EXPECT_EQ(v.capacity, 8u);
    cli_vector_free(&v);
}

// The sort passes the addresses of slots, and each slot holds an int pointer, hence the double
// dereference. Subtracting two comparisons gives -1, 0 or 1 without the overflow that x - y could
// have.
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
    // With count and capacity both 1, the next append has to grow the array and so meets the
    // failure.
    cli::detail::mem_fail_after(0);
    cli_vector_add(&v, &b);
    cli::detail::mem_fail_after(-1);
    EXPECT_EQ(v.count, 1u);
    EXPECT_EQ(cli_vector_get(&v, 0), &a);
    cli_vector_free(&v);
}

} // namespace

// A vector whose capacity is below its count borrows a constant table (a
// pre-built node's commands): every change copies the slots to the heap
// first, and the table is neither written nor freed.  Used as a
// fixture: the table is in read-only memory, so that any write to it
// faults.
class BorrowedVector : public testing::Test {
  protected:
    static int values[5];
    static void *const table[5];
    // Capacity 0 with count 5 marks the table as borrowed. The const_cast only satisfies the
    // field's type.
    cli_vector_t v{const_cast<void **>(table), 0, 5};

    void expect_table_unchanged() {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(table[i], &values[i]);
    }
};
// A shuffle of 0 to 4, so after sorting slot i must lead to the value i.
int BorrowedVector::values[5] = {3, 1, 4, 0, 2};
void *const BorrowedVector::table[5] = {&values[0], &values[1], &values[2], &values[3], &values[4]};

TEST_F(BorrowedVector, ReadsTheTable) {
    EXPECT_EQ(cli_vector_count(&v), 5u);
    EXPECT_EQ(cli_vector_get(&v, 4), &values[4]);
    EXPECT_EQ(cli_vector_get(&v, 5), nullptr);
    cli_vector_free(&v); // releases nothing
    EXPECT_EQ(v.data, nullptr);
    expect_table_unchanged();
}

TEST_F(BorrowedVector, AnAppendCopiesTheSlotsAndFollowsTheGrowthRule) {
    int extra = 9;
    cli_vector_add(&v, &extra);
    ASSERT_NE(static_cast<const void *>(v.data), static_cast<const void *>(table));
    EXPECT_EQ(v.count, 6u);
    EXPECT_EQ(v.capacity, 8u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(cli_vector_get(&v, i), &values[i]);
    EXPECT_EQ(cli_vector_get(&v, 5), &extra);
    // Brings the count from 6 to 9, past the capacity of 8, so the copied array now doubles like
    // any other.
    for (int i = 0; i < 3; ++i)
        cli_vector_add(&v, &extra);
    EXPECT_EQ(v.capacity, 16u);
    cli_vector_free(&v);
    expect_table_unchanged();
}

TEST_F(BorrowedVector, SetDeleteAndSortChangeACopy) {
    int other = 7;
    cli_vector_set(&v, 1, &other);
    ASSERT_NE(static_cast<const void *>(v.data), static_cast<const void *>(table));
    EXPECT_EQ(cli_vector_get(&v, 1), &other);
    cli_vector_free(&v);

    cli_vector_t d{const_cast<void **>(table), 0, 5};
    cli_vector_delete(&d, 0);
    ASSERT_EQ(d.count, 4u);
    EXPECT_EQ(cli_vector_get(&d, 0), &values[1]);
    cli_vector_free(&d);

    cli_vector_t s{const_cast<void **>(table), 0, 5};
    cli_vector_qsort(&s, sizeof(void *), cmp_int_slots);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(*static_cast<int *>(cli_vector_get(&s, i)), static_cast<int>(i));
    cli_vector_free(&s);
    expect_table_unchanged();
}

TEST_F(BorrowedVector, WithoutMemoryNothingChanges) {
    int other = 7;
    cli::detail::mem_fail_after(0);
    cli_vector_add(&v, &other);
    cli_vector_set(&v, 0, &other);
    cli_vector_delete(&v, 0);
    cli::detail::mem_fail_after(-1);
    EXPECT_EQ(static_cast<const void *>(v.data), static_cast<const void *>(table));
    EXPECT_EQ(v.count, 5u);
    // The capacity is still below the count, so the vector still counts as borrowed and a later
    // free leaves the table alone.
    EXPECT_EQ(v.capacity, 0u);
    expect_table_unchanged();
}
