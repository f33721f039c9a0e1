// The candidate index gives exactly the candidates of the plain iteration.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/match.hpp"
#include "core/node_index.hpp"
#include "support/line_gen.hpp"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_node.h"

namespace {

cli_err_t noop(cli_shell_t *, uint32_t, char **) { return 0; }

std::string outcome(uint32_t rc, uint32_t count, const cli_cmd_match_t *array) {
    std::string out = "rc=" + std::to_string(rc);
    if (rc != 0)
        return out;
    out += " n=" + std::to_string(count);
    for (uint32_t i = 0; i < count; ++i)
        out += " " + std::to_string(reinterpret_cast<uintptr_t>(array[i].cmd) % 100000) + "/" +
               std::to_string(reinterpret_cast<uintptr_t>(array[i].tag) % 100000) + "/" +
               std::to_string(array[i].complete);
    return out;
}

void expect_same_candidates(uint32_t node, const std::vector<std::string> &lines) {
    static cli_cmd_match_t a[CLI_MATCH_MAX], b[CLI_MATCH_MAX];
    for (const std::string &line : lines) {
        cli_cmd_input_info_t *input = cli_cmd_input_info_new(line.c_str());
        ASSERT_NE(input, nullptr);
        const uint32_t total = input->token_num;
        for (uint8_t pri = 0; pri <= 4; ++pri) {
            // Every word count, as the line check's longest-prefix search.
            for (uint32_t n = total; n + 1 > 0 && n <= total; --n) {
                uint32_t ca = 0, cb = 0;
                bool one_cursor = false;
                uint32_t ra = cli::detail::collect_matches(pri, node, input, n, a, CLI_MATCH_MAX, &ca, &one_cursor);
                uint32_t rb = cli::detail::collect_matches_plain(pri, node, input, n, b, CLI_MATCH_MAX, &cb);
                ASSERT_EQ(outcome(ra, ca, a), outcome(rb, cb, b))
                    << "line \"" << line << "\" words " << n << " privilege " << int(pri);
                // The flag that spares "?" and Tab a look at every candidate.
                for (uint32_t k = 0; one_cursor && k < ca; ++k)
                    ASSERT_TRUE(a[k].tag != nullptr && a[k].tag == a[0].tag) << "line \"" << line << "\"";
                for (uint32_t k = 0; ra == 0 && k < ca; ++k) {
                    uint32_t ia = 99, ib = 99;
                    ASSERT_EQ(cli::detail::verify_words(input, n, a[k].cmd, true, &ia),
                              cli::detail::verify_words(input, n, a[k].cmd, false, &ib))
                        << "line \"" << line << "\"";
                    ASSERT_EQ(ia, ib) << "line \"" << line << "\"";
                }
                if (n == 0)
                    break;
            }
        }
        cli_cmd_input_info_delete(input);
    }
}

class NodeIndex : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_shell_ctrl_init(4), 0u);
        // A long run of one keyword with a keyword at position 2 (a second
        // table), another keyword sharing its prefix, commands whose first
        // position is a parameter or a choice, empty positions and mixed
        // privileges.
        for (int f = 0; f < 40; ++f) {
            std::string syntax = "if_id_key <0-0xf> field" + std::to_string(f) +
                                 (f % 2 ? " <0-0xffffffff> <0-7>" : " A:B:C:D:E:F");
            cli_node_add_cmd(1, static_cast<uint8_t>(1 + f % 3), noop, syntax.c_str(), "a\nb\nc\nd\ne\n");
        }
        cli_node_add_cmd(1, 1, noop, "if_id_key_mask <0-0xf> <0-0xffffffff>", "a\nb\nc\n");
        cli_node_add_cmd(1, 1, noop, "show if_id_key <0-0xf>", "a\nb\nc\n");
        cli_node_add_cmd(1, 1, noop, "show if_id_key_mask <0-0xf>", "a\nb\nc\n");
        cli_node_add_cmd(1, 1, noop, "<0-7> go", "a\nb\n");
        cli_node_add_cmd(1, 1, noop, "(set|get) port [<0-7>]", "a\nb\nc\nd\n");
        cli_node_add_cmd(1, 1, noop, "set|show mode NAME", "a\nb\nc\nd\n");
        cli_node_add_cmd(1, 1, noop, "[opt] tail", "a\nb\n");
        cli_node_add_cmd(1, 1, noop, "Mixed word", "a\nb\n");
        cli_node_add_cmd(1, 1, noop, "VAR A.B.C.D", "a\nb\n");
        cli_node_add_cmd(1, 1, noop, "ipv6 A::B", "a\nb\n");
        cli_node_add_cmd(1, 4, noop, "if_id_key <0-0xf> secret PASSWORD", "a\nb\nc\nd\n");
        for (int f = 0; f < 20; ++f) { // a long run without a keyword position
            std::string syntax = "table <0-0xf> <0-" + std::to_string(f) + ">";
            cli_node_add_cmd(1, 1, noop, syntax.c_str(), "a\nb\nc\n");
        }
        cli_node_add_cmd(3, 1, noop, "(go|go) now", "a\nb\nc\n"); // one command twice in a run
        for (int f = 0; f < 3; ++f)
            cli_node_add_cmd(3, static_cast<uint8_t>(1 + f), noop, "go now", "a\nb\n");
        // Commands registered after the first line rebuild the index.
        cli_node_add_cmd(2, 1, noop, "late one", "a\nb\n");
    }
};

TEST_F(NodeIndex, SameCandidatesAsThePlainIteration) {
    std::vector<std::string> lines = vx_test::lines_for_node(1, 12, 1);
    for (const char *extra : {"if", "IF_ID", "if_id_key 1 f", "if_id_key 1 FIELD1 5 7",
                              "if_id_key 0x 1", "if_id_key 1 field", "if_id_key_m 1 1",
                              "sh if", "set port", "s p 3", "se mo x", "o", "opt tail", "tail",
                              "3 go", "8 go", "A", "Mixed", "ta 1 5", "table 1 20", "i", ""})
        lines.push_back(extra);
    expect_same_candidates(1, lines);
}

TEST_F(NodeIndex, NodesWithoutOtherCommandsAndWithAKeywordWrittenTwice) {
    expect_same_candidates(3, {"g", "go", "go ", "go n", "go now", "go now ", "GO NOW", "gox"});
    // Only keyword runs, and runs whose commands share their first two
    // positions.
    expect_same_candidates(1, {"if_id_key", "if_id_key ", "if_id_key 1", "if_id_key 1 ", "table",
                               "table ", "table 3", "table 3 "});
}

TEST_F(NodeIndex, CommandsAddedLaterAreFound) {
    expect_same_candidates(2, {"late", "l", "late one"});
    cli_node_add_cmd(2, 1, noop, "later two", "a\nb\n");
    expect_same_candidates(2, {"late", "l", "later t", "later two"});
    cli_cmd_input_info_t *input = cli_cmd_input_info_new("later");
    cli_cmd_match_t a[CLI_MATCH_MAX];
    uint32_t count = 0;
    EXPECT_EQ(cli::detail::collect_matches(1, 2, input, input->token_num, a, CLI_MATCH_MAX, &count), 0u);
    EXPECT_EQ(count, 1u);
    cli_cmd_input_info_delete(input);
}

// The search takes the index it is given: one built before commands were
// registered must not hide them (the search then walks the node), and
// ensure_index() replaces it; a node beyond the table has none.
TEST_F(NodeIndex, AnIndexOlderThanTheNodeIsNotTrusted) {
    const cli::detail::node_index *old = cli::detail::ensure_index(2);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(cli::detail::ensure_index(2), old);
    ASSERT_EQ(cli_node_add_cmd(2, 1, noop, "later two", "a\nb\n"), 0u);
    cli_cmd_input_info_t *input = cli_cmd_input_info_new("la");
    cli_cmd_match_t a[CLI_MATCH_MAX], b[CLI_MATCH_MAX];
    uint32_t ca = 0, cb = 0;
    EXPECT_EQ(cli::detail::search_candidates(old, 1, 2, input, input->token_num, a, CLI_MATCH_MAX,
                                             &ca),
              0u);
    EXPECT_EQ(cli::detail::collect_matches_plain(1, 2, input, input->token_num, b, CLI_MATCH_MAX,
                                                 &cb),
              0u);
    EXPECT_EQ(outcome(0, ca, a), outcome(0, cb, b));
    EXPECT_EQ(ca, 2u); // late one, later two
    const cli::detail::node_index *fresh = cli::detail::ensure_index(2);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->replaced, old);
    EXPECT_EQ(cli::detail::ensure_index(4), nullptr);
    cli_cmd_input_info_delete(input);
}

// Used to lose the index a rebuild replaced: every registration after a
// line had been matched in the node leaked the old index (LeakSanitizer
// reports it under the asan preset).  The replaced indexes stay alive, for
// sessions that may still read them, and reachable.
TEST_F(NodeIndex, RebuildsKeepTheReplacedIndexes) {
    for (int i = 0; i < 30; ++i) {
        expect_same_candidates(2, {"late", "l", "r"});
        const std::string syntax = "round" + std::to_string(i) + " <0-9>";
        ASSERT_EQ(cli_node_add_cmd(2, 1, noop, syntax.c_str(), "a\nb\n"), 0u);
    }
    expect_same_candidates(2, {"r", "round2", "round29 5", "late"});
    cli_cmd_input_info_t *input = cli_cmd_input_info_new("round2");
    cli_cmd_match_t a[CLI_MATCH_MAX];
    uint32_t count = 0;
    EXPECT_EQ(cli::detail::collect_matches(1, 2, input, input->token_num, a, CLI_MATCH_MAX, &count), 0u);
    EXPECT_EQ(count, 11u); // round2 and round20 to round29
    cli_cmd_input_info_delete(input);
}

TEST_F(NodeIndex, FreeAndUnknownNodes) {
    cli_cmd_input_info_t *input = cli_cmd_input_info_new("x");
    cli_cmd_match_t a[CLI_MATCH_MAX];
    uint32_t count = 7;
    EXPECT_EQ(cli::detail::collect_matches(1, 3, input, input->token_num, a, CLI_MATCH_MAX, &count), 0u);
    EXPECT_EQ(count, 0u);
    count = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli::detail::collect_matches(1, 4, input, input->token_num, a, CLI_MATCH_MAX, &count), 0u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cli_node_get_first_match_cmd() _"),
              std::string::npos);
    EXPECT_EQ(count, 0u);
    cli_cmd_input_info_delete(input);
}

TEST(NodeIndexLimit, TheLimitIsTheSameThroughTheIndex) {
    ASSERT_EQ(cli_shell_ctrl_init(2), 0u);
    for (int i = 0; i < 1100; ++i)
        cli_node_add_cmd(1, 1, noop, ("k" + std::to_string(i % 700) + " <0-9>").c_str(), "a\nb\n");
    expect_same_candidates(1, {"", "k", "k1", "k12", "k123 5", "  ", "k6 ", "k69 9"});
}

// A node of more commands than the index's bit set covers marks its
// candidates in a list instead (sorted when runs interleave, the whole
// node walked when the first word selects thousands): the candidates stay
// those of the plain iteration.
TEST(NodeIndexLarge, ANodeBeyondTheBitSetGivesThePlainCandidates) {
    ASSERT_EQ(cli_shell_ctrl_init(2), 0u);
    for (int i = 0; i < 100; ++i) // runs whose commands interleave
        cli_node_add_cmd(1, 1, noop, ("alpha_" + std::to_string(i % 10) + " <0-9>").c_str(), "a\nb\n");
    char name[32];
    for (int i = 0; i < 66000; ++i) {
        std::snprintf(name, sizeof name, "scale_%06d set <0-65535>", i);
        cli_node_add_cmd(1, static_cast<uint8_t>(1 + i % 2), noop, name, "a\nb\nc\n");
    }
    for (int f = 0; f < 40; ++f) // a long run with a second table, at the end
        cli_node_add_cmd(1, 1, noop, ("if_id_key <0-0xf> field" + std::to_string(f) + " <0-7>").c_str(),
                         "a\nb\nc\nd\n");
    cli_node_add_cmd(1, 1, noop, "<0-7> go", "a\nb\n");
    cli_node_add_cmd(1, 1, noop, "alpha_3 late", "a\nb\n");
    ASSERT_GT(cli_node_get_by_id(1)->cmds.count, 65536u);
    expect_same_candidates(1, {"alpha", "alpha_3 ", "a 5", "scale_06543", "scale_065432 set 9",
                               "scale_0654", "if_id_key 1 field3", "if_id_key 1 f 2", "3 go", "s"});
}

} // namespace
