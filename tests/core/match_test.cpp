/*
 * Checks how a typed line is cut into words and matched against command templates, first for
 * single commands and then over a node's list. Three calls judge a tokenised line: one finds the
 * template position it has reached, one tells whether it fills the command, and one checks the
 * typed words and names the first bad one. The node searches walk the matching commands through a
 * position that the caller keeps between calls. Small owner types free inputs and standalone
 * commands at the end of their scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/template.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_node.h"

namespace {

// A handler that only reports success; these tests match commands and look at no handler's effect.
cli_err_t noop(cli_shell_t *, uint32_t, char **) { return 0; }

// Owns one tokenised line and frees it with the scope, also when an ASSERT leaves the test early.
struct Input {
    cli_cmd_input_info_t *in;
    explicit Input(const char *line) : in(cli_cmd_input_info_new(line)) {}
    ~Input() {
        // Deleting a null input prints a message, which would end up in output that a test
        // captures.
        if (in != nullptr)
            cli_cmd_input_info_delete(in);
    }
    // A copy would free the same input twice, so copying is ruled out.
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
};

// Owns a command that was never added to a node. No node will free it, so the destructor does so
// through the internal call.
struct Cmd {
    cli_cmd_t *cmd;
    Cmd(const char *syntax, const char *help = "") : cmd(cli_cmd_new(1, noop, syntax, help)) {}
    ~Cmd() { cli::detail::cmd_free(cmd); }
    Cmd(const Cmd &) = delete;
    Cmd &operator=(const Cmd &) = delete;
};

TEST(Tokenise, WordsOffsetsAndOpenness) {
    // Only blanks separate words, and runs of them count as one: in "reg_op  read   0x10" the
    // words start at 0, 8 and 15. The last word is open while white space has not ended it,
    // meaning that it may still be growing. A line without words is not open.
    struct Case {
        const char *line;
        std::vector<std::string> words;
        std::vector<uint16_t> offsets;
        uint8_t open;
    } cases[] = {
        {"reg_op  read   0x10", {"reg_op", "read", "0x10"}, {0, 8, 15}, 1},
        {"reg_op  read   0x10 ", {"reg_op", "read", "0x10"}, {0, 8, 15}, 0},
        {"", {}, {}, 0},
        {"   ", {}, {}, 0},
        {" a\tb ", {"a\tb"}, {1}, 0},
        {"show\t", {"show\t"}, {0}, 0}, // a tab belongs to the word but ends it as white space
        {"x\r", {"x\r"}, {0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Input input(c.line);
        ASSERT_NE(input.in, nullptr);
        // The counts must agree before the loop indexes both sides.
        ASSERT_EQ(input.in->token_num, c.words.size());
        for (size_t i = 0; i < c.words.size(); ++i) {
            EXPECT_EQ(input.in->token[i], c.words[i]);
            EXPECT_EQ(input.in->token_offset[i], c.offsets[i]);
        }
        EXPECT_EQ(input.in->last_token_open, c.open);
    }
}

TEST(Tokenise, KeepsTheFirst128Words) {
    std::string line;
    // 130 words are offered, w0 to w129. The last two are dropped without an error, so the final
    // one kept is w127 at index 127.
    for (int i = 0; i < 130; ++i)
        line += "w" + std::to_string(i) + " ";
    Input input(line.c_str());
    ASSERT_EQ(input.in->token_num, 128u);
    EXPECT_STREQ(input.in->token[127], "w127");

    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_cmd_input_info_new(nullptr), nullptr);
    // Null is refused with a message by both calls, and neither crashes.
    cli_cmd_input_info_delete(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cli_cmd_input_info_new() _"), std::string::npos);
    EXPECT_NE(out.find("cli_cmd_input_info_delete() _"), std::string::npos);
}

// Outcome of the tag match: "no" or "complete=<0|1> tag=<position or ->".
std::string tag_match(const cli_cmd_t *cmd, const char *line) {
    Input input(line);
    // 9 is no valid answer, so a result that was never written shows up in the returned text.
    uint8_t complete = 9;
    // A made-up address that is compared but never followed; the call is expected to replace it.
    cli_cmd_tag_t *tag = reinterpret_cast<cli_cmd_tag_t *>(1);
    if (cli_cmd_get_matched_tag(cmd, input.in, &complete, &tag) != 0)
        return "no";
    // Stays "-" when the result is none of the command's tags, as for a finished line with a blank
    // after its last possible word.
    std::string where = "-";
    for (uint32_t i = 0; i < cmd->tags.count; ++i)
        if (cmd->tags.data[i] == tag)
            where = std::to_string(i);
    return "complete=" + std::to_string(complete) + " tag=" + where;
}

TEST(Match, TagCompletenessAndVerification) {
    // Positions: 0 reg_op, 1 read, 2 REGISTER, 3 the optional range.
    Cmd read("reg_op read  REGISTER [<1-65535>]");
    // An open last word is matched against its own position, a closed one moves on to the next:
    // "reg_op read 0x10" is at tag 2, and with a blank added at tag 3. matched0 and matched1 are
    // the answers of cli_cmd_matched in its two modes.
    struct Case {
        const char *line;
        const char *tag;
        uint8_t matched0, matched1, verified;
        uint32_t bad_index;
    } cases[] = {
        {"", "complete=0 tag=0", 0, 0, 1, 0},
        {"r", "complete=0 tag=0", 0, 0, 1, 0},
        {"re", "complete=0 tag=0", 0, 0, 1, 0},
        {"reg_opx", "no", 0, 0, 0, 0},
        {"reg_op rea", "complete=0 tag=1", 0, 0, 1, 0},
        {"reg_op read ", "complete=0 tag=2", 0, 0, 1, 0},
        {"reg_op read 0x10", "complete=0 tag=2", 1, 1, 1, 0},
        {"reg_op read 0x10 ", "complete=0 tag=3", 1, 1, 1, 0},
        {"reg_op read 0x10 5", "complete=1 tag=3", 1, 1, 1, 0},
        {"reg_op read 0x10 5 ", "complete=1 tag=-", 1, 1, 1, 0},
        {"reg_op read 0x10 0", "no", 1, 1, 0, 3},
        {"reg_op read 0x10 5 6", "no", 1, 1, 1, 0},
        {"REG_OP READ x", "complete=0 tag=2", 1, 1, 1, 0},
        {"re rea x", "complete=0 tag=2", 1, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(tag_match(read.cmd, c.line), c.tag);
        Input input(c.line);
        // This call asks whether the line fills the command, not whether the values fit: "reg_op
        // read 0x10 0" passes in both modes although 0 is below the range. "re rea x" passes only
        // in mode 0, which takes abbreviations.
        EXPECT_EQ(cli_cmd_matched(input.in, read.cmd, 0), c.matched0);
        EXPECT_EQ(cli_cmd_matched(input.in, read.cmd, 1), c.matched1);
        uint32_t index = 77;
        // Checks the words that are there. Missing ones are no error, so even an empty line
        // passes, and a surplus word as in "reg_op read 0x10 5 6" is left to the tag match to
        // refuse.
        EXPECT_EQ(cli_cmd_verify(input.in, read.cmd, &index), c.verified);
        // The index is written only on failure; after a success it must still hold the 77.
        EXPECT_EQ(index, c.verified ? 77u : c.bad_index);
    }
}

TEST(Match, VerificationWithAbbreviationsAndAlternatives) {
    Cmd show("show error <0-1>");
    // "port" is also the beginning of "portmap". Typed in full it wins, "portm" fits only the
    // longer one, and "por" fits both, so it is refused as ambiguous at word 1.
    Cmd alt("set (port|portmap) <0-7>");
    // A keyword typed in full among alternatives that it abbreviates: used to
    // fail when the longer ones stood first ("pk ab" refused, "pq ab" run).
    Cmd late("pk (abc|abd|ab)");
    // The same alternatives with the short one first: the order must not change the answer, so
    // "ab" passes and "a" fails in both.
    Cmd early("pq (ab|abc|abd)");
    struct Case {
        // A reference, since a Cmd cannot be copied; the commands have to outlive the table.
        const Cmd &cmd;
        const char *line;
        uint8_t verified;
        uint32_t bad_index;
    } cases[] = {
        {show, "show error 1", 1, 0},    {show, "show error 2", 0, 2}, {show, "sh er 1", 1, 0},
        {show, "sh xx 1", 0, 1},         {show, "SHOW ERROR 0", 1, 0}, {alt, "set port 3", 1, 0},
        {alt, "set portmap 3", 1, 0},    {alt, "set por 3", 0, 1},     {alt, "set portm 3", 1, 0},
        {alt, "set port 8", 0, 2},       {alt, "set portx 3", 0, 1},
        {late, "pk ab", 1, 0},           {late, "pk AB", 1, 0},        {late, "pk abc", 1, 0},
        {late, "pk a", 0, 1},            {early, "pq ab", 1, 0},       {early, "pq a", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Input input(c.line);
        uint32_t index = 77;
        EXPECT_EQ(cli_cmd_verify(input.in, c.cmd.cmd, &index), c.verified);
        // The index has no meaning after a success, so the 0 in those rows is not compared.
        if (!c.verified) {
            EXPECT_EQ(index, c.bad_index);
        }
    }
}

TEST(Match, CompletenessNeedsOptionalTailsAndWholeKeywordsInMode1) {
    // Mode 0 asks that the typed word begin the keyword, mode 1 that the keyword begin the typed
    // word. So "port" fits "portmap" in mode 0 only, and "portmapx" fits "port" in mode 1 only.
    Cmd set_port("set port <0-7>");
    Cmd set_portmap("set portmap <0-7>");
    // Position 2 holds no items, so no typed word can fill it and the command is never complete in
    // either mode.
    Cmd empty_pos("go <0-0xf> Tx_SyncDet0 <0-0xffffffff> ");
    struct Case {
        const Cmd &cmd;
        const char *line;
        uint8_t mode0, mode1;
    } cases[] = {
        {set_port, "set port 3", 1, 1},       {set_portmap, "set port 3", 1, 0},
        {set_port, "set por 3", 1, 0},        {set_portmap, "set por 3", 1, 0},
        {set_port, "set port", 0, 0},         {set_port, "set portmapx 3", 0, 1},
        {empty_pos, "go 1 x 2", 0, 0},        {empty_pos, "go 1", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Input input(c.line);
        EXPECT_EQ(cli_cmd_matched(input.in, c.cmd.cmd, 0), c.mode0);
        EXPECT_EQ(cli_cmd_matched(input.in, c.cmd.cmd, 1), c.mode1);
    }
    // A word typed where the template has a position without items: the
    // tag match cannot accept it.
    EXPECT_EQ(tag_match(empty_pos.cmd, "go 1 x 2"), "no");
    // Nothing has been typed for position 2 yet, so it is reported as the next one without a word
    // being tested against it.
    EXPECT_EQ(tag_match(empty_pos.cmd, "go 1 "), "complete=0 tag=2");
}

TEST(Match, NullArguments) {
    Cmd c("x");
    Input input("x");
    uint8_t complete = 0;
    cli_cmd_tag_t *tag = nullptr;
    // Any value will do: a refused verification must leave it alone.
    uint32_t index = 5;
    testing::internal::CaptureStdout();
    // The tag match reports null as error 3, while the two yes-or-no calls simply answer 0.
    EXPECT_EQ(cli_cmd_get_matched_tag(nullptr, input.in, &complete, &tag), 3u);
    EXPECT_EQ(cli_cmd_get_matched_tag(c.cmd, input.in, nullptr, &tag), 3u);
    EXPECT_EQ(cli_cmd_matched(nullptr, c.cmd, 0), 0);
    EXPECT_EQ(cli_cmd_verify(input.in, nullptr, &index), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(index, 5u);
    EXPECT_NE(out.find("cli_cmd_get_matched_tag() _"), std::string::npos);
    EXPECT_NE(out.find("cli_cmd_matched() _"), std::string::npos);
    EXPECT_NE(out.find("cli_cmd_verify() _"), std::string::npos);
}

// Gives each test a new set of nodes, with ten commands in node 1 and three of mixed privilege in
// node 2.
class NodeIteration : public testing::Test {
  protected:
    void SetUp() override {
        // Four nodes, ids 0 to 3. Node 3 gets no commands here, and the test for bad arguments
        // counts on it being free.
        ASSERT_EQ(cli_shell_ctrl_init(4), 0u);
        // Positions 2, 5 and 9 match "show ..."; the others do not.
        const char *syntax[] = {"list",      "exit",      "show a",  "set x", "end",
                                "show b",    "history",   "logout",  "set y", "show c"};
        for (const char *s : syntax)
            ASSERT_EQ(cli_node_add_cmd(1, 1, noop, s, ""), 0u);
        ASSERT_EQ(cli_node_add_cmd(2, 1, noop, "user add", ""), 0u);
        // The one command here that needs privilege 4; it stands between two that need 1, so
        // hiding it leaves a gap.
        ASSERT_EQ(cli_node_add_cmd(2, 4, noop, "user del", ""), 0u);
        ASSERT_EQ(cli_node_add_cmd(2, 1, noop, "user list", ""), 0u);
    }

    // Runs a whole search and returns the list positions it found, in order.
    std::vector<uint32_t> positions(uint8_t privilege, uint32_t node, const char *line,
                                    uint8_t complete_only = 0) {
        Input input(line);
        std::vector<uint32_t> found;
        cli_cmd_match_t match{};
        uint32_t next = 0;
        uint32_t rc = cli_node_get_first_match_cmd(privilege, node, input.in, &match, &next,
                                                   complete_only);
        while (rc == 0) {
            // The stored position is already one past the command found, hence the minus one.
            found.push_back(next - 1);
            EXPECT_EQ(match.cmd, cli_node_get_by_id(node)->cmds.data[next - 1]);
            rc = cli_node_get_next_match_cmd(privilege, node, input.in, &match, &next,
                                             complete_only);
        }
        // 4 is the normal end of a search; any other code means that it broke off with an error.
        EXPECT_EQ(rc, 4u);
        return found;
    }
};

TEST_F(NodeIteration, YieldsMatchesInRegistrationOrder) {
    EXPECT_EQ(positions(1, 1, "sh"), (std::vector<uint32_t>{2, 5, 9}));
    EXPECT_EQ(positions(1, 1, ""), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // One letter fits both "show" and "set", which adds 3 and 8 to the show commands.
    EXPECT_EQ(positions(1, 1, "s"), (std::vector<uint32_t>{2, 3, 5, 8, 9}));
    EXPECT_EQ(positions(1, 1, "zzz"), (std::vector<uint32_t>{}));
}

TEST_F(NodeIteration, StoredPositionIsTheFoundCommandPlusOne) {
    Input input("show");
    cli_cmd_match_t match{};
    uint32_t next = 0;
    ASSERT_EQ(cli_node_get_first_match_cmd(1, 1, input.in, &match, &next, 0), 0u);
    // The first match is at 2, so 3 is stored and the next call resumes there; then 5 gives 6, and
    // 9 gives 10. A caller that changes the value between calls skips or repeats commands.
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(match.complete, 0);
    // "show" has no blank after it, so it still counts as being typed and the match stays at the
    // first tag.
    EXPECT_EQ(match.tag, match.cmd->tags.data[0]);
    ASSERT_EQ(cli_node_get_next_match_cmd(1, 1, input.in, &match, &next, 0), 0u);
    EXPECT_EQ(next, 6u);
    ASSERT_EQ(cli_node_get_next_match_cmd(1, 1, input.in, &match, &next, 0), 0u);
    EXPECT_EQ(next, 10u);
    EXPECT_EQ(cli_node_get_next_match_cmd(1, 1, input.in, &match, &next, 0), 4u);
}

TEST_F(NodeIteration, PrivilegeHidesCommands) {
    // A command is found when the caller's privilege is at least its own: 1 misses "user del" at
    // position 1, 4 finds all three and 0 finds none.
    EXPECT_EQ(positions(1, 2, "user"), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(positions(4, 2, "user"), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(positions(0, 2, "user"), (std::vector<uint32_t>{}));
}

TEST_F(NodeIteration, CompleteOnlyStopsAtTheFirstIncompleteMatch) {
    // "show a" (position 2) is the first match and is complete for "show a".
    EXPECT_EQ(positions(1, 1, "show a", 1), (std::vector<uint32_t>{2}));
    // For "show" the first match is not complete: the iteration gives up.
    EXPECT_EQ(positions(1, 1, "show", 1), (std::vector<uint32_t>{}));
}

TEST_F(NodeIteration, BadArguments) {
    Input input("x");
    cli_cmd_match_t match{};
    uint32_t next = 0;
    testing::internal::CaptureStdout();
    // Id 4 is one past the last of the four nodes.
    EXPECT_EQ(cli_node_get_first_match_cmd(1, 4, input.in, &match, &next, 0), 3u);
    EXPECT_EQ(cli_node_get_next_match_cmd(1, 1, input.in, nullptr, &next, 0), 3u);
    EXPECT_EQ(cli_node_get_first_match_cmd(1, 1, nullptr, &match, &next, 0), 3u);
    EXPECT_EQ(cli_node_get_first_match_cmd(1, 1, input.in, &match, nullptr, 0), 3u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cli_node_get_first_match_cmd() _"), std::string::npos);
    EXPECT_NE(out.find("cli_node_get_next_match_cmd() _"), std::string::npos);
    // A free node: 3 without a message.
    testing::internal::CaptureStdout();
    // Id 3 is in range but unused, which is an expected state and not a wrong argument, so the
    // code is the same but nothing is printed.
    EXPECT_EQ(cli_node_get_first_match_cmd(1, 3, input.in, &match, &next, 0), 3u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
