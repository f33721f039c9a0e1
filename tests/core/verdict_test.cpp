// The verdict on a typed line, decided without a session or a terminal:
// what each key is told about a line, the word a report points at, the
// command chosen and the words it receives, and the words masked in the
// history.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/parsed_line.hpp"
#include "core/verdict.hpp"
#include "vx-cli/cli_cmd.h"
#include "vx-cli/cli_node.h"

namespace {

using cli::detail::line_outcome;
using cli::detail::line_verdict;
using cli::detail::parsed_line;
using cli::detail::verdict_for;

cli_err_t noop(cli_shell_t *, uint32_t, char **) { return 0; }

const char *name(line_outcome o) {
    switch (o) {
    case line_outcome::accepted: return "accepted";
    case line_outcome::empty: return "empty";
    case line_outcome::unknown_word: return "unknown_word";
    case line_outcome::invalid_word: return "invalid_word";
    case line_outcome::not_found: return "not_found";
    case line_outcome::incomplete: return "incomplete";
    case line_outcome::ambiguous: return "ambiguous";
    case line_outcome::invalid_param: return "invalid_param";
    case line_outcome::masked_secret: return "masked_secret";
    case line_outcome::bad_filter: return "bad_filter";
    case line_outcome::runs: return "runs";
    }
    return "?";
}

// The verdict in a few words: the outcome, where it points, what runs with
// which words, which words are secret.
std::string summary(const line_verdict &v, const cli_cmd_input_info_t &words) {
    std::string s = name(v.outcome);
    if (v.has_caret())
        s += " @" + std::to_string(v.word) + ":" + std::to_string(v.column);
    if (v.outcome == line_outcome::runs) {
        char *text = cli_cmd_dump_str(v.cmd);
        s += " [" + std::string(text) + "]";
        std::free(text);
        for (uint32_t i = 0; i < v.argc; ++i)
            s += std::string(" ") + v.argv[i];
    }
    for (uint32_t i = 0; i < words.token_num; ++i)
        if (v.secret.test(i))
            s += " secret" + std::to_string(i);
    return s;
}

class Verdict : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_shell_ctrl_init(3), 0u);
        cli_node_add(1, 0, 0);
        cli_node_add(2, 0, 0);
        const char *syntaxes[] = {
            "show error <0-1>",
            "set port <0-7>",
            "set portmap <0-7>",
            "reg_op read  REGISTER [<1-65535>]",
            "pk (abc|abd|ab)",
            "pq (ab|abc|abd)",
            "mac A:B:C:D:E:F",
            "opt [<0-9>]",
        };
        for (const char *syntax : syntaxes)
            ASSERT_EQ(cli_node_add_cmd(1, 1, noop, syntax, ""), 0u) << syntax;
        ASSERT_EQ(cli_node_add_cmd(1, 4, noop, "user add <1-3> NAME  PASSWORD", ""), 0u);
        // The same command twice: it can no longer be chosen.
        ASSERT_EQ(cli_node_add_cmd(2, 1, noop, "twice", ""), 0u);
        ASSERT_EQ(cli_node_add_cmd(2, 1, noop, "twice", ""), 0u);
    }

    std::string decide(const char *line, verdict_for purpose = verdict_for::enter,
                       uint8_t privilege = 4, uint32_t node = 1) {
        parsed_line parsed(line);
        EXPECT_TRUE(parsed.ok());
        const uint32_t words_before = parsed.words().token_num;
        line_verdict v;
        cli::detail::decide_line(parsed, node, privilege, purpose, v);
        // Nothing of the line is changed on the way.
        EXPECT_EQ(parsed.words().token_num, words_before) << line;
        return summary(v, parsed.words());
    }
};

TEST_F(Verdict, EnterOutcomesWithTheirWordAndColumn) {
    struct Case {
        const char *line;
        const char *want;
    } cases[] = {
        {"", "empty"},
        {"show error 1", "runs [show error <0-1> ] 1"},
        {"sh er 0", "runs [show error <0-1> ] 0"},
        {"SHOW ERROR 1", "runs [show error <0-1> ] 1"},
        {"show error 5", "unknown_word @2:11"},
        {"foo", "unknown_word @0:0"},
        {"show  bogus 1", "unknown_word @1:6"},
        {"show", "incomplete"},
        {"set port 3", "runs [set port <0-7> ] 3"},
        {"set por 3", "ambiguous"},
        {"set portmap 7", "runs [set portmap <0-7> ] 7"},
        {"reg_op read 0x10", "runs [reg_op read REGISTER [<1-65535>] ] 0x10"},
        {"reg_op read 0x10 5", "runs [reg_op read REGISTER [<1-65535>] ] 0x10 5"},
        {"reg_op read 0x10 0", "unknown_word @3:17"},
        {"reg_op read 0x10 5 6", "unknown_word @4:19"},
        // An abbreviation that alternatives of one position share: refused
        // by the chosen command, or by the check once it is typed.
        {"pk a", "invalid_param @1:3"},
        {"pk a ", "invalid_word @1:3"},
        {"pq ab", "runs [pq (ab|abc|abd) ] ab"},
        // A keyword in full wins wherever it stands among the alternatives.
        {"pk ab", "runs [pk (abc|abd|ab) ] ab"},
        {"pk ab ", "runs [pk (abc|abd|ab) ] ab"},
        {"mac 00:11:22:aa:BB:cc", "runs [mac A:B:C:D:E:F ] 00:11:22:aa:BB:cc"},
        {"mac 00-11", "unknown_word @1:4"},
        {"opt", "runs [opt [<0-9>] ]"},
        {"   ", "incomplete"},
        {"user add 2 bob pw", "runs [user add <1-3> NAME PASSWORD ] 2 bob pw secret4"},
        {"u a 1 x y", "runs [user add <1-3> NAME PASSWORD ] 1 x y secret4"},
        // Lines that name the command but cannot run it keep no password in
        // the clear either (they used to: only a line the node's commands
        // accepted up to the password was masked).
        {"user add 9 bob pw", "unknown_word @2:9 secret4"},
        {"user add x u4 pw", "unknown_word @2:9 secret4"},
        {"US ADD 1 x y z", "unknown_word @5:13 secret4"},
        {"user del bob pw", "unknown_word @1:5"},
        {"user add 1 bob", "incomplete"},
        // A recalled line whose password is still the mask sets nothing.
        {"user add 2 bob ****", "masked_secret @4:15 secret4"},
        {"user add 2 bob ***x", "runs [user add <1-3> NAME PASSWORD ] 2 bob ***x secret4"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decide(c.line), c.want) << "line \"" << c.line << "\"";
}

TEST_F(Verdict, TheKeyDecidesHowFarItGoes) {
    // The check and help stop before the choice; a line without words has
    // no candidates for the check, and its own for help.
    EXPECT_EQ(decide("set por 3", verdict_for::check), "accepted");
    EXPECT_EQ(decide("set por 3", verdict_for::help), "accepted");
    EXPECT_EQ(decide("show error 5", verdict_for::help), "unknown_word @2:11");
    EXPECT_EQ(decide("", verdict_for::help), "accepted");
    EXPECT_EQ(decide("", verdict_for::check), "accepted");
    // Secrets are Enter's business only.
    EXPECT_EQ(decide("user add 2 bob pw", verdict_for::help), "accepted");
}

TEST_F(Verdict, PrivilegeAndNodeDecideWhatIsSeen) {
    // A command out of reach still has its password masked: by privilege,
    // or typed in a node that does not hold it.
    EXPECT_EQ(decide("user add 2 bob pw", verdict_for::enter, 1), "unknown_word @0:0 secret4");
    EXPECT_EQ(decide("user add 2 bob pw", verdict_for::enter, 4, 2), "unknown_word @0:0 secret4");
    EXPECT_EQ(decide("twice", verdict_for::enter, 1, 2), "ambiguous");
    // A node that holds no command: nothing is a candidate.
    EXPECT_EQ(decide("   ", verdict_for::enter, 1, 0), "not_found");
    EXPECT_EQ(decide("x", verdict_for::enter, 1, 0), "unknown_word @0:0");
}

TEST_F(Verdict, CandidatesAreThoseOfTheWholeLine) {
    parsed_line line("set p");
    line_verdict v;
    cli::detail::decide_line(line, 1, 1, verdict_for::help, v);
    ASSERT_EQ(v.outcome, line_outcome::accepted);
    ASSERT_EQ(v.count, 2u);
    EXPECT_EQ(v.candidates[0].complete, 0);
    EXPECT_STREQ(static_cast<cli_cmd_tag_item_t *>(v.candidates[0].tag->items.data[0])->text, "port");
    EXPECT_STREQ(static_cast<cli_cmd_tag_item_t *>(v.candidates[1].tag->items.data[0])->text, "portmap");
}

// More than 1,023 candidates: a line without words in such a node matches
// nothing, and the verdict says that the limit was the reason.
TEST(VerdictLimit, TooManyCandidatesCountAsNone) {
    ASSERT_EQ(cli_shell_ctrl_init(2), 0u);
    cli_node_add(1, 0, 0);
    for (int i = 0; i < 1100; ++i)
        ASSERT_EQ(cli_node_add_cmd(1, 1, noop, ("cmd" + std::to_string(i) + " <0-9>").c_str(), ""), 0u);
    for (const char *text : {"  ", "cmd"}) {
        parsed_line line(text);
        line_verdict v;
        cli::detail::decide_line(line, 1, 1, verdict_for::enter, v);
        EXPECT_TRUE(v.overflow) << text;
        EXPECT_EQ(v.count, 0u) << text;
        EXPECT_EQ(v.outcome, text[0] == ' ' ? line_outcome::not_found : line_outcome::unknown_word)
            << text;
    }
    parsed_line fine("cmd10");
    line_verdict v;
    cli::detail::decide_line(fine, 1, 1, verdict_for::enter, v);
    EXPECT_FALSE(v.overflow);
    EXPECT_EQ(v.outcome, line_outcome::incomplete);
}

// The parsed line's words point into its own copy of the line; they are
// the words cli_cmd_input_info_new() makes, also for lines beyond the
// editor's limit and beyond the word limit.
TEST(ParsedLine, SplitsAsTheRecordsOwnConstructor) {
    std::string long_line(700, 'x');
    long_line[300] = ' ';
    std::string many;
    for (int i = 0; i < 140; ++i)
        many += "w" + std::to_string(i) + (i % 3 ? " " : "  ");
    for (const std::string &line : {std::string(""), std::string("   "), std::string("show"),
                                    std::string(" show  error 1 "), std::string("a\tb c\t"),
                                    std::string("x\n"), long_line, many}) {
        parsed_line parsed(line.c_str());
        ASSERT_TRUE(parsed.ok());
        cli_cmd_input_info_t *record = cli_cmd_input_info_new(line.c_str());
        ASSERT_NE(record, nullptr);
        const cli_cmd_input_info_t &a = parsed.words();
        SCOPED_TRACE("\"" + line.substr(0, 40) + "\"");
        ASSERT_EQ(a.token_num, record->token_num);
        for (uint32_t i = 0; i < a.token_num; ++i) {
            EXPECT_STREQ(a.token[i], record->token[i]);
            EXPECT_EQ(a.token_offset[i], record->token_offset[i]);
        }
        EXPECT_EQ(a.last_token_open, record->last_token_open);
        EXPECT_EQ(parsed.no_text(), line.empty());
        cli_cmd_input_info_delete(record);
    }
}

// After Tab replaced the text from some byte on, the words split again from
// the edited one on are those of the whole new line split afresh.
TEST(ParsedLine, ASplitFromTheEditEqualsAFreshSplit) {
    std::mt19937 rng(7);
    const char alphabet[] = "ab \t";
    for (int round = 0; round < 3000; ++round) {
        std::string before;
        const int len = static_cast<int>(rng() % 12);
        for (int i = 0; i < len; ++i)
            before += alphabet[rng() % 4];
        // Tab replaces the trailing run of non-white-space characters.
        std::size_t start = before.size();
        while (start > 0 && before[start - 1] != ' ' && before[start - 1] != '\t')
            --start;
        const std::string inserted = rng() % 3 == 0 ? "" : std::string(1 + rng() % 4, 'k');
        const std::string after = before.substr(0, start) + inserted;

        parsed_line edited(before.c_str());
        ASSERT_TRUE(edited.resplit(after.c_str()));
        parsed_line fresh(after.c_str());
        const cli_cmd_input_info_t &a = edited.words();
        const cli_cmd_input_info_t &b = fresh.words();
        SCOPED_TRACE("\"" + before + "\" -> \"" + after + "\"");
        ASSERT_EQ(a.token_num, b.token_num);
        for (uint32_t i = 0; i < a.token_num; ++i) {
            EXPECT_STREQ(a.token[i], b.token[i]);
            EXPECT_EQ(a.token_offset[i], b.token_offset[i]);
        }
        EXPECT_EQ(a.last_token_open, b.last_token_open);
        EXPECT_EQ(edited.no_text(), fresh.no_text());
    }
}

TEST(ParsedLine, BeyondTheWordLimitTheEditChangesNothingKept) {
    std::string before;
    for (int i = 0; i < 130; ++i)
        before += "w ";
    before += "sh";
    parsed_line edited(before.c_str());
    ASSERT_EQ(edited.words().token_num, 128u);
    const std::string after = before.substr(0, before.size() - 2) + "show";
    ASSERT_TRUE(edited.resplit(after.c_str()));
    parsed_line fresh(after.c_str());
    ASSERT_EQ(edited.words().token_num, fresh.words().token_num);
    EXPECT_STREQ(edited.words().token[127], fresh.words().token[127]);
}

} // namespace
