// A filter's regular expression: the bounds that refuse an expression
// before it costs anything, and agreement with regcomp/regexec (what the
// filters used before) on the expressions within them, malformed ones
// included.
#include <gtest/gtest.h>

#include <regex.h>

#include <string>

#include "core/filter_regex.hpp"

namespace {

using cli::detail::filter_regex;

constexpr uint32_t kBudget = 4096;

// Expressions and lines on which both must agree, each expression with and
// without case ignored.
const char *const kPatterns[] = {
    "up", "^port", "up$", "^$", "p.rt", "port [12]", "[^a-z ]", "a|b|c", "(ab|cd)+e", "x*",
    "a+b?c", "(a|)b", "()", "a{2}", "a{2,}", "a{1,3}b", "a{,2}b", "a{0}b", "a{0,0}", "(a{2}){2}",
    "[[:digit:]]+", "[[:upper:]]", "[[:alpha:][:digit:]_]", "[]a]", "[^]a]", "[a-]", "[.]",
    "[[.a.]-c]", "[[=b=]]", "\\.", "\\w+", "\\W", "\\s", "\\S+", "\\bup\\b", "\\Bor", "\\<po",
    "rt\\>", "\\`p", "p\\'", "a**", "a+*", "(a*)*", "(^a|b$)", "a\\|b", "\\(", ")", "a)",
    "}", "a}", "[a-c]{2,3}", "P", "(P|q)[0-9]", "x|", "|x", "(|)", "[\\]", "\\{",
    "\\<p[a-z]*", "[0-9]+$", "o.*p", "(^|_)s", "\\bb", "d?own", "n\\>", "(x|^)P",
    // Malformed: each must be refused with the same reason.
    "a[b", "(x", "*x{", "+a", "a|*b", "^*", "a{", "a{1", "a{1,", "a{x}", "a{2,1}", "a{1x}", "a{[", "a{1,x", "a{x,1}", "a{\\}", "a{}",
    "\\", "[[:nope:]]", "[z-a]", "[[:alpha:", "[[.ab.]]", "[[=ab=]]", "(a|b", "((a)", "a{,}",
    "{1}", "a(*b)", "\\b*", "$+", "[a-[:digit:]]", "[[.a.]", "(", "a|(", "[", "[^", "[]", "[^]", "[a", "a{1,2",
};

const char *const kLines[] = {
    "", "port 1 up", "Port 2 down", "PORT 3 UP", "vlan 10", "a", "aa", "aaab", "b", "ab",
    "abcde", "cde", "xyz", "p", "]", "-", ".", "a)", "}", "{", "(", "\\", "a|b", "P1", "q9",
    "under_score", "tab\there", "ac", "bb", "up", " up ",
};

TEST(FilterRegex, AgreesWithRegcompAndRegexec) {
    for (const char *pattern : kPatterns) {
        for (int icase = 0; icase < 2; ++icase) {
            SCOPED_TRACE(std::string(pattern) + (icase ? " (-i)" : ""));
            regex_t theirs;
            const int want = regcomp(&theirs, pattern, REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0));
            filter_regex ours;
            const char *why = nullptr;
            const int got = ours.compile(pattern, icase != 0, kBudget, &why);
            EXPECT_EQ(got, want) << (why != nullptr ? why : "");
            if (want != 0 || got != 0) {
                if (want == 0)
                    regfree(&theirs);
                continue;
            }
            for (const char *line : kLines) {
                SCOPED_TRACE(line);
                const std::string text(line);
                regmatch_t range[1] = {{0, static_cast<regoff_t>(text.size())}};
                EXPECT_EQ(ours.matches(text.data(), text.size()),
                          regexec(&theirs, text.data(), 1, range, REG_STARTEND) == 0);
            }
            regfree(&theirs);
        }
    }
}

// Refused before anything is built: the counts, the expanded size (nested
// or stacked repetitions multiply), the depth, and back-references.
TEST(FilterRegex, ExpressionsBeyondTheBoundsAreRefusedWithTheReason) {
    const std::string deep = std::string(33, '(') + "a" + std::string(33, ')');
    const struct {
        std::string pattern;
        const char *why;
    } cases[] = {
        {"(((a{1,255}){1,255}){1,255}){1,255}", "Regular expression too big once its repetitions are expanded"},
        {"((a{1,100}){1,100}){1,100}", "Regular expression too big once its repetitions are expanded"},
        {"(a{1,64}){1,64}", "Regular expression too big once its repetitions are expanded"},
        {"((a|b|c){9}){91}", "Regular expression too big once its repetitions are expanded"},
        // regcomp copies the operand of each "+": stacked, they double it.
        {"a" + std::string(30, '+'), "Regular expression too big once its repetitions are expanded"},
        {"(ab{2,}){2,}{2,}{2,}{2,}{2,}{2,}{2,}", "Regular expression too big once its repetitions are expanded"},
        {"a{256}", "Repetition count over 255"},
        {"a{1,99999999999999999999}", "Repetition count over 255"},
        {"(a)\\1", "Back-references are not accepted"},
        {"\\9", "Back-references are not accepted"},
        {deep, "Parentheses nested over 32 deep"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        filter_regex r;
        const char *why = nullptr;
        EXPECT_EQ(r.compile(c.pattern.c_str(), false, kBudget, &why), -1);
        EXPECT_STREQ(why, c.why);
        EXPECT_EQ(r.size(), 0u);
    }
}

// Within the bounds, large still works: the count at its limit, nesting to
// the depth limit, and an expansion close to the budget.
TEST(FilterRegex, LargeExpressionsWithinTheBoundsMatch) {
    const std::string deep = std::string(32, '(') + "ab" + std::string(32, ')');
    const std::string many_a(255, 'a');
    const struct {
        std::string pattern;
        std::string yes;
        std::string no;
    } cases[] = {
        {"(a{1,30}){1,30}b", "x" + std::string(900, 'a') + "b", "xb"},
        {"^a{255}$", many_a, many_a + "a"},
        {"^(x|a{2}){3,255}$", "xaaaax", "xaxa"},
        {deep, "cabd", "acbd"},
        {"^(a|b)*a(a|b){12}$", "b" + std::string(13, 'a'), std::string(14, 'b')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        filter_regex r;
        const char *why = nullptr;
        ASSERT_EQ(r.compile(c.pattern.c_str(), false, kBudget, &why), 0) << why;
        EXPECT_LE(r.size(), kBudget);
        EXPECT_TRUE(r.matches(c.yes.data(), c.yes.size()));
        EXPECT_FALSE(r.matches(c.no.data(), c.no.size()));
    }
    // The budget is the caller's: the same expression in a smaller one.
    filter_regex r;
    const char *why = nullptr;
    EXPECT_EQ(r.compile("(a{1,30}){1,30}b", false, 1000, &why), -1);
}

} // namespace
