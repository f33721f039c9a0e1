// Where a line's filters begin and what they compile to, and the verdict on
// a line split there: the command's words decided as without the filters.
#include <gtest/gtest.h>

#include <string>

#include "core/additions.hpp"
#include "core/filter_chain.hpp"
#include "core/parsed_line.hpp"
#include "core/verdict.hpp"
#include "vx-cli/cli.h"

namespace {

using cli::detail::filter_kind;
using cli::detail::line_outcome;
using cli::detail::line_verdict;
using cli::detail::parsed_line;
using cli::detail::pipe_split;

// One line, the key it is split for, and the number of words expected before the "|" that starts
// the filters.
struct Split {
    const char *line;
    pipe_split key;
    int command_words; // -1: not split
};

// The key decides what may follow the "|". Enter wants a filter name or the beginning of one, in
// either case, so "i" passes and "includes" does not; help also accepts nothing after "| "; none
// never splits. The "|" must be a word of its own with a command before it.
const Split kSplits[] = {
    {"show x | include y", pipe_split::enter, 2},
    {"show x | i y", pipe_split::enter, 2},
    {"show x | COUNT", pipe_split::enter, 2},
    {"show x | cou", pipe_split::enter, 2}, // the name still being typed
    {"show x|include y", pipe_split::enter, -1},
    {"show x |include y", pipe_split::enter, -1},
    {"show x | ", pipe_split::enter, -1},
    {"show x |", pipe_split::enter, -1},
    {"show x | bogus", pipe_split::enter, -1},
    {"show x | includes", pipe_split::enter, -1},
    {"| include y", pipe_split::enter, -1},
    {"show x | ", pipe_split::help, 2},    // "?" after the "|"
    {"show x |", pipe_split::help, -1},    // the "|" still being typed
    {"show x | b", pipe_split::help, 2},
    {"show x | z", pipe_split::help, -1},
    {"show a | z | count", pipe_split::enter, 4}, // "| z" names no filter
    {"show x | include y", pipe_split::none, -1},
};

TEST(FilterSplit, APipeStartsFiltersOnlyAsAWordFollowedByAFilterName) {
    // The switch is global and this test leaves it off, so each test that needs filters turns it
    // on itself.
    cli::detail::set_filters_on(true);
    for (const Split &s : kSplits) {
        SCOPED_TRACE(s.line);
        parsed_line line(s.line, s.key);
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(line.has_filters(), s.command_words >= 0);
        if (s.command_words >= 0) {
            // words() ends where the filters begin. In "show a | z | count" the first "|" stays an
            // ordinary word, so show, a, | and z make 4.
            EXPECT_EQ(line.words().token_num, static_cast<uint32_t>(s.command_words));
            // The blank before the "|" has closed the command's last word.
            EXPECT_EQ(line.words().last_token_open, 0);
            // word() still reaches past the shortened words(), and filter_begin() is the index of
            // the "|" itself.
            EXPECT_STREQ(line.word(line.filter_begin()), "|");
        }
    }
    // The filters off: never split.
    cli::detail::set_filters_on(false);
    parsed_line off("show x | include y", pipe_split::enter);
    EXPECT_FALSE(off.has_filters());
    // Unsplit, the "|" and the filter count as words: show, x, |, include, y.
    EXPECT_EQ(off.words().token_num, 5u);
}

TEST(FilterChain, CompilesEachStageWithItsExpression) {
    cli::detail::set_filters_on(true);
    const char *text = "show x | include -i a  b | count | exclude c | begin d";
    parsed_line line(text, pipe_split::enter);
    ASSERT_TRUE(line.has_filters());
    cli::detail::filter_chain chain;
    // The raw text goes in beside the words because the split words alone no longer show how many
    // blanks stood between "a" and "b".
    ASSERT_TRUE(chain.compile(text, line.words(), line.filter_begin(), line.word_total()));
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain[0].kind, filter_kind::include);
    EXPECT_EQ(chain[1].kind, filter_kind::count);
    // count takes no expression, so its regex must not be used; has_regex tells.
    EXPECT_FALSE(chain[1].has_regex);
    EXPECT_EQ(chain[2].kind, filter_kind::exclude);
    EXPECT_EQ(chain[3].kind, filter_kind::begin);
    // The expression keeps its two blanks, and ignores case.
    EXPECT_EQ(regexec(&chain[0].regex, "A  B", 0, nullptr, 0), 0);
    EXPECT_NE(regexec(&chain[0].regex, "a b", 0, nullptr, 0), 0);
}

// The expansion budget is the line's: stages that each fit may not all.
TEST(FilterChain, TheStagesOfALineShareOneBudget) {
    cli::detail::set_filters_on(true);
    // Each expression allows up to 20 * 20 = 400 copies of its letter. One fits the budget, the
    // two together do not.
    const char *text = "show x | include (a{1,20}){1,20} | exclude (b{1,20}){1,20}";
    parsed_line line(text, pipe_split::enter);
    ASSERT_TRUE(line.has_filters());
    cli::detail::filter_chain chain;
    ASSERT_FALSE(chain.compile(text, line.words(), line.filter_begin(), line.word_total()));
    // Counted from the first "|": | 0, include 1, its expression 2, | 3, exclude 4, its expression
    // 5.
    EXPECT_EQ(chain.error_word(), line.filter_begin() + 5); // the second expression
    EXPECT_STREQ(chain.error_text(), "Invalid regular expression: Regular expression too big once "
                                     "its repetitions are expanded");
    // A failure empties the chain, including the first stage, which had compiled.
    EXPECT_EQ(chain.size(), 0u);
    const char *one = "show x | include (a{1,20}){1,20} | count";
    parsed_line alone(one, pipe_split::enter);
    // The same chain object is compiled again after the failure: the budget starts afresh for each
    // line, and the first expression passes on its own.
    ASSERT_TRUE(chain.compile(one, alone.words(), alone.filter_begin(), alone.word_total()));
    const std::string hit = std::string(400, 'a');
    EXPECT_TRUE(chain[0].matches(hit.data(), hit.size()));
    EXPECT_FALSE(chain[0].matches("b", 1));
}

cli_err_t noop(cli_shell_t *, uint32_t, char **) { return 0; }

TEST(FilterVerdict, TheCommandsWordsAreDecidedAsWithout) {
    ASSERT_EQ(cli_init(3, 0), 0u);
    ASSERT_EQ(cli_node_add_cmd(0, 1, noop, "show port <0-7>", "Show\nPort\nNumber\n"), 0u);
    cli::detail::set_filters_on(true);
    // column is the byte offset of the word a report points at, and stays 0 in rows without one.
    // In "show port 3 | include (" the words start at 0, 5, 10, 12, 14 and 22, so the bad
    // expression is at 22; an include without an expression is reported at its own name, 14.
    struct {
        const char *line;
        line_outcome outcome;
        uint32_t column;
        uint32_t stages;
    } cases[] = {
        {"show port 3 | include up", line_outcome::runs, 0, 1},
        {"show port 3 | include up | count", line_outcome::runs, 0, 2},
        {"show port 9 | include up", line_outcome::unknown_word, 10, 0},
        {"show | include up", line_outcome::incomplete, 0, 0},
        {"show port 3 | include (", line_outcome::bad_filter, 22, 0},
        {"show port 3 | count up", line_outcome::bad_filter, 20, 0},
        {"show port 3 | include", line_outcome::bad_filter, 14, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        parsed_line line(c.line, pipe_split::enter);
        line_verdict v;
        // Node 0 holds the command, and privilege 4 is above the 1 it needs.
        cli::detail::decide_line(line, 0, 4, cli::detail::verdict_for::enter, v);
        EXPECT_EQ(v.outcome, c.outcome);
        // Only a verdict that points at a word has a meaningful column; the incomplete line is not
        // required to have one.
        if (v.has_caret()) {
            EXPECT_EQ(v.column, c.column);
        }
        // Stages are kept only for a line that runs; a wrong command word or a bad filter leaves
        // none.
        EXPECT_EQ(v.filters.size(), c.stages);
        if (c.outcome == line_outcome::runs) {
            // The handler's arguments are the parameters alone: neither the keywords show and port
            // nor any filter word reaches argv.
            ASSERT_EQ(v.argc, 1u);
            EXPECT_STREQ(v.argv[0], "3");
        }
    }
}

} // namespace
