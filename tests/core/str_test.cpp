/*
 * Covers the C string helpers: copying, appending, trimming, classifying and reading numbers.
 * Copies and appended strings are heap blocks that the tests hand back with cli_strfree(), while
 * trimming works in the caller's buffer. Null input is tried on most helpers and must give null, 0
 * or no change.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/alloc.hpp"
#include "vx-cli/cli_str.h"

namespace {

// Takes ownership of the string: it is copied and freed here, so s must not be used afterwards.
std::string take(char *s) {
    std::string out = s != nullptr ? s : "<null>";
    cli_strfree(s);
    return out;
}

TEST(Str, CopiesAndCuts) {
    EXPECT_EQ(take(cli_strdup("show")), "show");
    EXPECT_EQ(take(cli_strdup("")), "");
    EXPECT_EQ(cli_strdup(nullptr), nullptr);
    EXPECT_EQ(take(cli_strndup("show", 2)), "sh");
    EXPECT_EQ(cli_strndup(nullptr, 2), nullptr);

    // A shorter source is zero-filled up to n + 1 bytes.
    char *s = cli_strndup("ab", 5);
    ASSERT_NE(s, nullptr);
    // Six bytes are compared, n + 1 for n = 5: the two letters and four zeros. A string comparison
    // would stop at the first zero and miss the rest.
    EXPECT_EQ(std::memcmp(s, "ab\0\0\0\0", 6), 0);
    cli_strfree(s);
}

TEST(Str, AppendsOntoNullAndExistingStrings) {
    char *s = nullptr;
    // The string is passed by address because appending may replace the block; starting from null,
    // the call creates it.
    cli_strncat(&s, "show", 2);
    EXPECT_STREQ(s, "sh");
    cli_strncat(&s, "x", 10); // never more than the source's length
    EXPECT_STREQ(s, "shx");
    cli_strcat(&s, " error");
    EXPECT_STREQ(s, "shx error");
    cli_strcat(&s, nullptr);
    EXPECT_STREQ(s, "shx error");
    cli_strfree(s);
}

TEST(Str, FailedAppendLeavesTheStringAsItWas) {
    char *s = cli_strdup("abc");
    char *before = s;
    cli::detail::mem_fail_after(0);
    cli_strcat(&s, "def");
    cli::detail::mem_fail_after(-1);
    // The caller's pointer must survive a failed append, neither freed nor set to null, or the old
    // text would be lost.
    EXPECT_EQ(s, before);
    EXPECT_STREQ(s, "abc");
    cli_strfree(s);
}

// Returns the same pointer with the text moved to the front, so the buffer must be writable.
// Carriage returns and line feeds stay and also shield the blanks behind them.
TEST(Str, TrimsBlanksAndTabsOnly) {
    struct Case {
        const char *in;
        const char *want;
    } cases[] = {
        {" \t show\t ", "show"}, {"   ", ""}, {"", ""}, {"a b", "a b"},
        {"\r\nx\n", "\r\nx\n"},   {"\tx", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char buf[32];
        std::strcpy(buf, c.in);
        EXPECT_EQ(cli_strtrim(buf), buf);
        EXPECT_STREQ(buf, c.want);
    }
    EXPECT_EQ(cli_strtrim(nullptr), nullptr);
}

// The empty string belongs to all three classes, and "-" and "_" count as both upper case and
// keyword. "0x" needs at least one digit to be digital, although cli_param_check_number() accepts
// it bare.
TEST(Str, CharacterClasses) {
    struct Case {
        const char *s;
        uint8_t upper, keyword, digital;
    } cases[] = {
        {"REGISTER", 1, 0, 0},   {"OPERATION", 1, 0, 0}, {"reg_op", 0, 1, 0},
        {"ssh-debug", 0, 1, 0},  {"l2fe", 0, 1, 0},      {"Tx_SyncDet0", 0, 0, 0},
        {"-", 1, 1, 0},          {"_", 1, 1, 0},         {"", 1, 1, 1},
        {"65535", 0, 1, 1},      {"0xffffffff", 0, 1, 1}, {"0XfF", 0, 0, 1},
        {"0x", 0, 1, 0},         {"0X", 0, 0, 0},        {"0xg", 0, 1, 0},
        {"12a", 0, 1, 0},        {"A.B.C.D", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(cli_isupper(c.s), c.upper);
        EXPECT_EQ(cli_iskeyword(c.s), c.keyword);
        EXPECT_EQ(cli_is_digital(c.s), c.digital);
    }
    EXPECT_EQ(cli_isupper(nullptr), 0);
    EXPECT_EQ(cli_iskeyword(nullptr), 0);
    EXPECT_EQ(cli_is_digital(nullptr), 0);
}

// Reading stops at the first character that does not fit, so "12abc" gives 12. A result of 0 may
// also mean that there was no number, as for "NAME", so callers have to check the word separately.
TEST(Str, ReadsLeadingNumbers) {
    struct Case {
        const char *s;
        uint64_t want;
    } cases[] = {
        {"0xf", 15},
        {"0xffffffffffffffff", UINT64_MAX},
        {"65535", 65535},
        {"0x", 0},
        {"NAME", 0},
        {"12abc", 12},
        {"0XFF", 255},
        {"007", 7},
        {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(cli_str2num(c.s), c.want);
    }
    EXPECT_EQ(cli_str2num(nullptr), 0u);
    EXPECT_EQ(cli_get_char_count("a:b:c", ':'), 2u);
    EXPECT_EQ(cli_get_char_count("", ':'), 0u);
    EXPECT_EQ(cli_get_char_count(nullptr, ':'), 0u);
}

} // namespace
