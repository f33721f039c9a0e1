// The command history: the ring, duplicates, the iterators and indexes.
#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/alloc.hpp"
#include "vx-cli/cli_history.h"

namespace {

// Checks the command history against known contents, through the public iterators and through the
// ring's own fields. The wrapper below owns one history per test, adds lines to it and reads them
// back as strings in either direction. The ring tests then compare those lists with what twenty
// slots should hold after wraps, duplicates and a long mixed run. The memory tests limit
// allocations through a setting that lies outside the history, so each of them has to lift it
// again.
struct History {
    History() : h(cli_history_new()) {}
    ~History() { cli_history_delete(h); }
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    void add(const std::string &line) { cli_histroy_add(h, line.c_str()); }

    // Oldest first, walked with getfirst and getnext.
    std::vector<cli_history_item_t *> items() {
        // The pointers are the history's own items, not copies, so the callers read them before
        // anything else is added.
        std::vector<cli_history_item_t *> found;
        cli_history_iter_t it{};
        // getfirst ties the iterator to the history; getnext receives the iterator alone, so it
        // cannot come first.
        for (auto *item = cli_history_getfirst(h, &it); item != nullptr; item = cli_history_getnext(&it))
            found.push_back(item);
        return found;
    }
    std::vector<std::string> forward() {
        std::vector<std::string> lines;
        for (cli_history_item_t *item : items())
            lines.emplace_back(cli_history_item_get_line(item));
        return lines;
    }
    // Newest first, walked as the Up key does.
    std::vector<std::string> backward() {
        std::vector<std::string> lines;
        cli_history_iter_t it{};
        for (auto *item = cli_history_getlast(h, &it); item != nullptr; item = cli_history_getprevious(&it))
            lines.emplace_back(cli_history_item_get_line(item));
        return lines;
    }
    uint32_t index_of(const std::string &line) {
        for (cli_history_item_t *item : items())
            if (line == cli_history_item_get_line(item))
                return cli_history_item_get_index(item);
        // Zero cannot mean "not found" here, because it is the index of the first line added.
        return 0xFFFFFFFFu;
    }

    cli_history_t *h;
};

std::string numbered(int i) { return "line " + std::to_string(i); }

TEST(HistoryAdd, NewHistoryIsEmpty) {
    History hist;
    ASSERT_NE(hist.h, nullptr);
    EXPECT_EQ(hist.h->item_num, 0u);
    // Adding one to this value wraps to 0 in 32 bits, and slot 0 is where the first line goes.
    EXPECT_EQ(hist.h->last, 0xFFFFFFFFu);
    EXPECT_EQ(hist.h->next_index, 0u);
    EXPECT_TRUE(std::all_of(std::begin(hist.h->ring), std::end(hist.h->ring),
                            [](cli_history_item_t *slot) { return slot == nullptr; }));
}

TEST(HistoryAdd, RepeatedLineMovesToNewestWithNewIndex) {
    History hist;
    hist.add("a");
    hist.add("b");
    hist.add("a");
    EXPECT_EQ(hist.forward(), (std::vector<std::string>{"b", "a"}));
    // The adds took indexes 0, 1 and 2. The moved line gives up 0 for 2, and "b" keeps its 1.
    EXPECT_EQ(hist.index_of("a"), 2u);
    EXPECT_EQ(hist.index_of("b"), 1u);

    // Repeating the newest line leaves the order alone but still uses up an index.
    hist.add("a");
    EXPECT_EQ(hist.forward(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(hist.index_of("a"), 3u);
}

TEST(HistoryAdd, EmptyStringIsStoredLikeAnyLine) {
    History hist;
    hist.add("");
    hist.add("x");
    hist.add("");
    EXPECT_EQ(hist.forward(), (std::vector<std::string>{"x", ""}));
}

TEST(HistoryRing, KeepsTheLastTwentyAcrossWrapArounds) {
    struct Case {
        int adds;
        uint32_t last; // slot of the newest line
    };
    // 21 adds wrap once; 45 adds wrap twice and stop mid-ring.
    const Case cases[] = {{20, 19}, {21, 0}, {45, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.adds);
        History hist;
        for (int i = 0; i < c.adds; ++i)
            hist.add(numbered(i));
        std::vector<std::string> want;
        for (int i = c.adds - 20; i < c.adds; ++i)
            want.push_back(numbered(i));
        EXPECT_EQ(hist.forward(), want);
        std::reverse(want.begin(), want.end());
        EXPECT_EQ(hist.backward(), want);
        EXPECT_EQ(hist.h->item_num, 20u);
        // The slot is (adds - 1) % 20: 19 for 20 adds, 20 % 20 = 0 for 21, and 44 % 20 = 4 for 45.
        EXPECT_EQ(hist.h->last, c.last);
        // Indexes keep counting where slots wrap: the 45th line sits in slot 4 but has index 44.
        EXPECT_EQ(hist.index_of(numbered(c.adds - 1)), static_cast<uint32_t>(c.adds - 1));
    }
}

TEST(HistoryRing, DuplicateInAFullRingKeepsEveryOtherLine) {
    // The oldest, one in the middle, the newest: in a ring that has wrapped.
    for (int dup : {5, 12, 24}) {
        SCOPED_TRACE(dup);
        History hist;
        for (int i = 0; i < 25; ++i)
            hist.add(numbered(i));
        // The duplicate frees one place and takes one, so no other line may be pushed out and the
        // count stays at 20.
        hist.add(numbered(dup));
        std::vector<std::string> want;
        for (int i = 5; i < 25; ++i)
            if (i != dup)
                want.push_back(numbered(i));
        want.push_back(numbered(dup));
        EXPECT_EQ(hist.forward(), want);
        EXPECT_EQ(hist.h->item_num, 20u);
        EXPECT_EQ(hist.h->ring[(hist.h->last + 1) % 20]->line, want.front());
    }
}

// Checks the ring against a plain list over a long run of adds drawn from
// a few lines, so that duplicates meet every position of the ring.
TEST(HistoryRing, MatchesAListModelOverManyAdds) {
    History hist;
    std::deque<std::string> model;
    // A fixed seed makes each run draw the same lines, so a failing step can be repeated.
    uint32_t seed = 12345;
    for (int step = 0; step < 600; ++step) {
        seed = seed * 1103515245u + 12345u;
        std::string line = numbered(static_cast<int>((seed >> 16) % 27));
        hist.add(line);
        // Removing the duplicate before the size check matters: a repeated line must not cost the
        // oldest one its place.
        model.erase(std::remove(model.begin(), model.end(), line), model.end());
        model.push_back(line);
        if (model.size() > 20)
            model.pop_front();
        std::vector<std::string> want(model.begin(), model.end());
        ASSERT_EQ(hist.forward(), want) << "after step " << step;
        std::reverse(want.begin(), want.end());
        ASSERT_EQ(hist.backward(), want) << "after step " << step;
        ASSERT_EQ(hist.h->next_index, static_cast<uint32_t>(step + 1));
    }
}

TEST(HistoryIter, EndsOfTheWalk) {
    History hist;
    cli_history_iter_t it{};
    EXPECT_EQ(cli_history_getfirst(hist.h, &it), nullptr);
    // 7 is a position no empty history would produce, so a write to the iterator would show.
    it = {hist.h, 7};
    EXPECT_EQ(cli_history_getlast(hist.h, &it), nullptr);
    EXPECT_EQ(it.pos, 7u) << "getlast on an empty history moved the iterator";

    hist.add("old");
    hist.add("mid");
    hist.add("new");
    auto line = [](cli_history_item_t *item) {
        return item != nullptr ? std::string(item->line) : std::string("(null)");
    };
    EXPECT_EQ(line(cli_history_getlast(hist.h, &it)), "new");
    // A step past the end returns null but leaves the position on the newest item, so the next
    // step back gives "mid" and not "new".
    EXPECT_EQ(line(cli_history_getnext(&it)), "(null)");
    EXPECT_EQ(it.pos, 2u);
    EXPECT_EQ(line(cli_history_getprevious(&it)), "mid");
    EXPECT_EQ(line(cli_history_getprevious(&it)), "old");
    EXPECT_EQ(line(cli_history_getprevious(&it)), "(null)");
    EXPECT_EQ(it.pos, 0u);
    EXPECT_EQ(line(cli_history_getnext(&it)), "mid");
}

TEST(HistoryIter, EndsOfTheWalkInAFullRing) {
    History hist;
    for (int i = 0; i < 23; ++i)
        hist.add(numbered(i));
    cli_history_iter_t it{};
    EXPECT_EQ(cli_history_getfirst(hist.h, &it)->line, numbered(3));
    EXPECT_EQ(cli_history_getprevious(&it), nullptr);
    EXPECT_EQ(it.pos, 3u);
    EXPECT_EQ(cli_history_getlast(hist.h, &it)->line, numbered(22));
    EXPECT_EQ(cli_history_getnext(&it), nullptr);
    EXPECT_EQ(it.pos, 2u);
}

TEST(HistoryIter, BadArgumentsReportTheAssertion) {
    History hist;
    hist.add("x");
    cli_history_iter_t unbound{};
    cli_history_iter_t it{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_history_getfirst(nullptr, &it), nullptr);
    EXPECT_EQ(cli_history_getlast(hist.h, nullptr), nullptr);
    EXPECT_EQ(cli_history_getnext(&unbound), nullptr);
    EXPECT_EQ(cli_history_getprevious(nullptr), nullptr);
    std::string said = testing::internal::GetCapturedStdout();
    // The expression must match the whole output, so each call reports exactly once, in call
    // order; only the number is left open.
    EXPECT_THAT(said, testing::MatchesRegex("cli_history_getfirst\\(\\) _[0-9]+_: assert fail\n"
                                            "cli_history_getlast\\(\\) _[0-9]+_: assert fail\n"
                                            "cli_history_getnext\\(\\) _[0-9]+_: assert fail\n"
                                            "cli_history_getprevious\\(\\) _[0-9]+_: assert fail\n"));
}

TEST(HistoryItem, AccessorsAndNulls) {
    cli_history_item_t *item = cli_history_item_new("show", 9);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(cli_history_item_get_line(item), "show");
    EXPECT_EQ(cli_history_item_get_index(item), 9u);
    cli_history_item_delete(item);
    EXPECT_EQ(cli_history_item_get_line(nullptr), nullptr);
    // Null gives 0, which is also a valid index, so the result alone does not reveal a null item.
    EXPECT_EQ(cli_history_item_get_index(nullptr), 0u);
    cli_history_item_delete(nullptr);
    cli_history_delete(nullptr);
    cli_histroy_add(nullptr, "ignored");
}

// Used to leave an empty slot in the ring, which the next duplicate search
// then compared as a line.
TEST(HistoryMemory, FailedAddLeavesTheHistoryAsItWas) {
    History hist;
    for (int i = 0; i < 20; ++i)
        hist.add(numbered(i));
    // Copies of the text, so the comparison does not depend on items that later adds may release.
    const std::vector<std::string> before = hist.forward();
    for (long n : {0L, 1L}) { // the item, then its copy of the line
        cli::detail::mem_fail_after(n);
        hist.add(numbered(3));
        hist.add("new");
        cli::detail::mem_fail_after(-1);
        EXPECT_EQ(hist.forward(), before);
        // A failed add uses up no index.
        EXPECT_EQ(hist.h->next_index, 20u);
    }
    // With memory back, the same duplicate moves to the end as usual.
    hist.add(numbered(3));
    EXPECT_EQ(hist.forward().back(), numbered(3));
}

TEST(HistoryMemory, NewAndItemNewGiveNullWithoutMemory) {
    cli::detail::mem_fail_after(0);
    EXPECT_EQ(cli_history_new(), nullptr);
    EXPECT_EQ(cli_history_item_new("x", 0), nullptr);
    cli::detail::mem_fail_after(1);
    EXPECT_EQ(cli_history_item_new("x", 0), nullptr); // the line's copy fails
    // Without this the limit would carry over into whichever test runs next.
    cli::detail::mem_fail_after(-1);
}

} // namespace
