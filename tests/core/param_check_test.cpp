/*
 * Checks the functions that decide whether a typed word fits a parameter of a command template.
 * Each checker takes the template text and the word and returns 1 or 0; g_param_check maps tag
 * types to checkers, and cli_check_param_valid() goes through that table. Most tests are tables of
 * words with the wanted answer, run by check_all(). The range checker is also compared with a
 * slower reference on fixed and random input, and the error message table is checked by code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "core/number.hpp"
#include "vx-cli/cli_cmd.h"
#include "vx-cli/cli_match.h"

namespace {

struct Case {
    const char *word;
    uint8_t want;
};

// Takes any checker of the common signature, with the template text first and the word second.
// EXPECT lets the remaining words run after a mismatch, and the message shows which pair failed.
void check_all(uint8_t (*check)(const char *, const char *), const char *text,
               std::initializer_list<Case> cases) {
    for (const Case &c : cases)
        EXPECT_EQ(check(text, c.word), c.want) << text << " <- \"" << c.word << "\"";
}

// Digits may be missing altogether: "" and a bare "0x" both pass. Signs, blanks and trailing
// characters do not, and hex digits need the 0x or 0X prefix, so "f" fails.
TEST(ParamCheck, Number) {
    check_all(cli_param_check_number, "",
              {{"15", 1}, {"0xf", 1}, {"0XF", 1}, {"0x", 1}, {"0xAbC9", 1}, {"", 1},
               {"f", 0}, {"-1", 0}, {"1x", 0}, {"0xg", 0}, {"1 ", 0}, {"+1", 0}});
}

// Both bounds are inclusive and may be written in decimal or hex independently of the word: 15 and
// 0xf both meet the upper bound of <0-0xf>, while 16 and 0x10 exceed it. A bare "0x" counts as 0.
TEST(ParamCheck, Range) {
    check_all(cli_param_check_range, "<0-0xf>",
              {{"15", 1}, {"0xf", 1}, {"0XF", 1}, {"0x", 1}, {"0", 1}, {"16", 0}, {"-1", 0},
               {"f", 0}, {"0x10", 0}});
    check_all(cli_param_check_range, "<1-65535>", {{"0", 0}, {"1", 1}, {"65535", 1}, {"65536", 0}});
    check_all(cli_param_check_range, "<0-0xffffffffffffffff>",
              {{"0xffffffffffffffff", 1}, {"18446744073709551615", 1}, {"0", 1},
               // Beyond 64 bits: used to saturate to the largest value and pass.
               {"18446744073709551616", 0}, {"0x1ffffffffffffffff", 0},
               {"0x10000000000000000", 0}, {"99999999999999999999999", 0},
               {"000000000000000000000000018446744073709551615", 1},
               {"0x00000000000000000000ffffffffffffffff", 1}});
    // 4294967296 is one more than 0xffffffff. Cut to 32 bits it would become 0 and pass, so the
    // comparison has to be made in 64 bits.
    check_all(cli_param_check_range, "<0-0xffffffff>",
              {{"0xffffffff", 1}, {"4294967296", 0}, {"0x100000000", 0}});
    // Empty fields are skipped; a missing bound fails.
    check_all(cli_param_check_range, "<--3--7->", {{"3", 1}, {"7", 1}, {"8", 0}, {"2", 0}});
    check_all(cli_param_check_range, "<5->", {{"5", 0}, {"0", 0}});
    check_all(cli_param_check_range, "<>", {{"0", 0}});
}

// An accepted word has twelve hex digits and five colons. In "001:12:2a:ab:bc:c" the colons follow
// digits 3, 5, 7, 9 and 11, which passes; "0:011:22:aa:bb:cc" has the same counts, but its first
// colon follows digit 1, which fails.
TEST(ParamCheck, Mac) {
    check_all(cli_param_check_mac, "A:B:C:D:E:F",
              {{"00:11:22:aa:BB:cc", 1},
               {"0011:22:aa:bb:cc:dd", 0},
               {"00-11-22-aa-bb-cc", 0},
               {"00:11:22:aa:bb", 0},
               {"00:11:22:aa:bb:cc:dd", 0},
               {":00:11:22:aa:bb:c", 0},
               {"001:12:2a:ab:bc:c", 1}, // a colon may follow the 2k+1-th digit
               {"0:011:22:aa:bb:cc", 0},
               {"00:11:22:aa:bb:cg", 0},
               {"", 0}});
}

// Four decimal fields of one to three digits, each at most 255, with leading zeros allowed, as in
// "001". An empty field or a trailing dot fails.
TEST(ParamCheck, Ipv4) {
    check_all(cli_param_check_ipv4, "A.B.C.D",
              {{"192.168.001.1", 1}, {"0.0.0.0", 1}, {"255.255.255.255", 1}, {"256.1.1.1", 0},
               {"1.2.3", 0}, {"1.2.3.4.", 0}, {"1..2.3", 0}, {"1234.1.1.1", 0}, {".1.2.3", 0},
               {"1.2.3.4.5", 0}, {"1.2.3.a", 0}, {"", 0}});
}

// A result of 1 does not mean a complete address, since "abc", "1:" and "1:2" pass too. What is
// refused includes a ninth group, a group of five digits, a second "::", a single leading colon,
// and a "::" beside eight written groups.
TEST(ParamCheck, Ipv6IsPermissive) {
    check_all(cli_param_check_ipv6, "A::B",
              {{"fe80::1", 1}, {"2001:db8::1", 1}, {"::", 1}, {"1:2:3:4:5:6:7:8", 1}, {"1:2", 1},
               {"abc", 1}, {"1:", 1}, {"::1", 1}, {"fe80::1%2", 1}, {"1:2:3:4:5:6:7:8:9", 0},
               {"12345::1", 0}, {"1::2::3", 0}, {":::", 0}, {"::ffff:1.2.3.4", 0}, {":1", 0},
               {"g::1", 0}, {"1:2:3:4:5:6:7::8", 0}, {"1.2", 1}});
}

// The comparison is exact and case-sensitive, so the abbreviation "sh" fails here.
TEST(ParamCheck, Keyword) {
    check_all(cli_param_check_keyword, "show", {{"show", 1}, {"sh", 0}, {"SHOW", 0}, {"shows", 0}});
}

TEST(ParamCheck, TableDispatchesByTagType) {
    // A null entry means that the type has no check. cli_check_param_valid() then accepts whatever
    // word it is given, as the calls for type 0 and for variables show.
    EXPECT_EQ(g_param_check[0], nullptr);
    EXPECT_EQ(g_param_check[CLI_TAG_KEYWORD], &cli_param_check_keyword);
    EXPECT_EQ(g_param_check[CLI_TAG_VARIABLE], nullptr);
    EXPECT_EQ(g_param_check[CLI_TAG_RANGE], &cli_param_check_range);
    EXPECT_EQ(g_param_check[CLI_TAG_MAC], &cli_param_check_mac);
    EXPECT_EQ(g_param_check[CLI_TAG_IPV4], &cli_param_check_ipv4);
    EXPECT_EQ(g_param_check[CLI_TAG_IPV6], &cli_param_check_ipv6);

    EXPECT_EQ(cli_check_param_valid(CLI_TAG_VARIABLE, "NAME", "anything at all"), 1);
    EXPECT_EQ(cli_check_param_valid(0, "x", "y"), 1);
    EXPECT_EQ(cli_check_param_valid(CLI_TAG_RANGE, "<0-1>", "2"), 0);
    EXPECT_EQ(cli_check_param_valid(CLI_TAG_IPV4, "A.B.C.D", "1.2.3.4"), 1);

    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_check_param_valid(CLI_TAG_RANGE, nullptr, "1"), 0);
    EXPECT_EQ(cli_check_param_valid(CLI_TAG_RANGE, "<0-1>", nullptr), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // rfind() with position 0 can only match at the start, so this tests that the output begins
    // with the assertion message.
    EXPECT_EQ(out.rfind("cli_check_param_valid() _", 0), 0u) << out;
}

TEST(ParamCheck, MessageTable) {
    const char *want[] = {"",
                          "Invalid parameter",
                          "Ambiguous command",
                          "Command not complete",
                          "Bad command",
                          "Command not found",
                          "No resource",
                          "CLI ioctl error",
                          "Not found handle in kernel",
                          "User already exist",
                          "User not exist",
                          "User num reach the maximum",
                          "User password is wrong",
                          "User new password and confirm password not matched",
                          ""};
    for (uint32_t code = 0; code < 15; ++code)
        EXPECT_STREQ(cli_get_error_str(code), want[code]) << code;
    EXPECT_STREQ(cli_get_error_str(99), "");
    // As a signed index this code would be -1, so it covers the lower side of the table as 99
    // covers the upper.
    EXPECT_STREQ(cli_get_error_str(0xFFFFFFFFu), "");
}

} // namespace

namespace {

// The range check reads the usual item and word in one pass each; for
// every text and word it must say what checking the word, reading the
// bounds and then the word's value say (as it did before it had the fast
// path).
bool range_reference(const char *text, const char *word) {
    // The word is checked before it is read, because a reading that stops at the first foreign
    // character, as cli_str2num() does, would take "7a" for 7.
    if (!cli_param_check_number(text, word))
        return false;
    uint64_t lo = 0, hi = 0;
    if (!cli::detail::range_bounds(text, lo, hi))
        return false;
    const std::size_t len = std::strlen(word);
    // A value such as 18446744073709551616 needs more than 64 bits, so it has to be refused before
    // the conversion, whose result could not represent it.
    if (!cli::detail::number_fits(word, len))
        return false;
    const uint64_t v = cli::detail::str2num_n(word, len);
    return lo <= v && v <= hi;
}

TEST(ParamCheck, RangeFastPathAgreesWithTheGeneralReading) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(11);
    const char digits[] = "0123456789abcdefABCDEFxX-> g";
    // Gives 0 to most characters, both ends included. The alphabet mixes digits with "-", ">",
    // "x", a blank and "g", so separators and foreign characters turn up inside the numbers; the -
    // 1 leaves out the terminating null.
    auto piece = [&](std::size_t most) {
        std::string s;
        const std::size_t n = rng() % (most + 1);
        for (std::size_t i = 0; i < n; ++i)
            s += digits[rng() % (sizeof(digits) - 1)];
        return s;
    };
    const char *fixed_texts[] = {"<0-0xf>", "<0-0xffffffff>", "<0-0xffffffffffffffff>", "<1-65535>",
                                 "<0-3>", "<--3--7->", "<5->", "<>", "<0x-0x>", "<0-99999999999999999999>",
                                 "<0-7>x", "<0-0x10>>"};
    const char *fixed_words[] = {"0", "15", "0xf", "0XF", "0x", "0x10", "16", "", "18446744073709551615",
                                 "18446744073709551616", "0xffffffffffffffffff", "7a", "-1", "0x1g"};
    std::size_t compared = 0;
    for (const char *t : fixed_texts)
        for (const char *w : fixed_words) {
            EXPECT_EQ(cli_param_check_range(t, w) == 1, range_reference(t, w)) << t << " " << w;
            ++compared;
        }
    for (int round = 0; round < 20000; ++round) {
        // About a quarter of the texts lack the separating "-" and a fifth the closing ">", so
        // malformed items are compared as well. About a third of the words are plain decimal
        // numbers.
        const std::string text = "<" + piece(12) + (rng() % 4 ? "-" : "") + piece(12) + (rng() % 5 ? ">" : "");
        const std::string word = rng() % 3 ? piece(20) : std::to_string(rng());
        ASSERT_EQ(cli_param_check_range(text.c_str(), word.c_str()) == 1,
                  range_reference(text.c_str(), word.c_str()))
            << text << " " << word;
        ++compared;
    }
    // The 12 fixed texts with 14 words each give 168 comparisons, and the rounds add 20000. The
    // total of 20168 shows that neither part was skipped.
    EXPECT_GT(compared, 20000u);
}

} // namespace
