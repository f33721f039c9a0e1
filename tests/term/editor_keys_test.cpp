// Editing keys of the normal key table: the line each gives and the exact
// bytes of its redraw.  Every case is one cli_rl_readline() with the
// prompt "> " and the editor's own Enter action.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "editor.hpp"

namespace {

using vx_test::Editor;

struct KeyCase {
    const char *name;
    std::string keys;
    const char *line; // what cli_rl_readline() returns
    std::string out;  // everything written, the prompt included
};
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }


const KeyCase kKeyCases[] = {
    // Typing at the end writes one byte per key and moves nothing.
    {"typing", "abc\r", "abc", "> abc\r\n"},
    {"home_end", "abc" VX_CTRL_A VX_CTRL_E "\r", "abc", "> abc\x1b[3D\x1b[3C\r\n"},
    {"left_right", "abc" VX_LEFT VX_LEFT VX_RIGHT "\r", "abc", "> abc\x1b[1D\x1b[1D\x1b[1C\r\n"},
    {"left_at_start_rings", VX_LEFT "a\r", "a", "> " VX_BEL "a\r\n"},
    {"right_at_end_rings", "a" VX_RIGHT "\r", "a", "> a" VX_BEL "\r\n"},

    // Deleting at the cursor lets the terminal close the gap.
    {"backspace_at_end", "abc" VX_BS "\r", "ab", "> abc\x1b[1D\x1b[1P\r\n"},
    {"del_key_at_end", "abc" VX_DEL "\r", "ab", "> abc\x1b[1D\x1b[1P\r\n"},
    {"backspace_in_middle", "abc" VX_LEFT VX_BS "\r", "ac",
     "> abc\x1b[1D\x1b[2D\x1b[3Pac\x1b[1D\r\n"},
    {"backspace_at_start_rings", "abc" VX_CTRL_A VX_BS "\r", "abc", "> abc\x1b[3D" VX_BEL "\r\n"},
    {"ctrl_d_at_start", "abc" VX_CTRL_A VX_CTRL_D "\r", "bc", "> abc\x1b[3D\x1b[3Pbc\x1b[2D\r\n"},
    {"ctrl_d_at_end_deletes_back", "abc" VX_CTRL_D "\r", "ab", "> abc\x1b[1D\x1b[1P\r\n"},
    {"ctrl_d_on_empty_rings_and_reads_on", VX_CTRL_D "x\r", "x", "> " VX_BEL "x\r\n"},

    // Insertion inside the line rewrites it after the prompt.
    {"insert_in_middle", "abc" VX_LEFT VX_LEFT "x\r", "axbc",
     "> abc\x1b[1D\x1b[1D\x1b[1D\x1b[3Paxbc\x1b[2D\r\n"},
    // The old text is a prefix of the new: only the tail is written.
    {"insert_keeping_prefix", "ab" VX_LEFT "b\r", "abb", "> ab\x1b[1D\x1b[1Cb\x1b[1D\r\n"},

    // Kill and yank.
    {"kill_to_end_in_middle", "abcd" VX_LEFT VX_LEFT VX_CTRL_K "\r", "ab",
     "> abcd\x1b[1D\x1b[1D\x1b[2P\r\n"},
    {"kill_then_yank_twice", "abcd" VX_LEFT VX_LEFT VX_CTRL_K VX_CTRL_A VX_CTRL_Y VX_CTRL_Y "\r",
     "cdcdab",
     "> abcd\x1b[1D\x1b[1D\x1b[2P\x1b[2D\x1b[2Pcdab\x1b[2D\x1b[2D\x1b[4Pcdcdab\x1b[2D\r\n"},
    {"kill_at_end_then_yank_is_empty", "ab" VX_CTRL_K VX_CTRL_Y "\r", "ab", "> ab\r\n"},
    {"yank_before_kill_rings", VX_CTRL_Y "a\r", "a", "> " VX_BEL "a\r\n"},
    // The character under the cursor goes too.
    {"ctrl_u_in_middle", "abcd" VX_LEFT VX_LEFT VX_CTRL_U "\r", "d",
     "> abcd\x1b[1D\x1b[1D\x1b[2D\x1b[4Pd\x1b[1D\r\n"},
    {"ctrl_u_at_end", "abcd" VX_CTRL_U "\r", "", "> abcd\x1b[4D\x1b[4P\r\n\r\n"},
    {"ctrl_u_keeps_kill_buffer", "ab" VX_CTRL_A VX_CTRL_K "xy" VX_CTRL_U VX_CTRL_Y "\r", "ab",
     "> ab\x1b[2D\x1b[2Pxy\x1b[2D\x1b[2Pab\r\n"},

    // Screen and line control.
    {"ctrl_l_redraws_on_top", "ab" VX_LEFT VX_CTRL_L "\r", "ab",
     "> ab\x1b[1D\x1b[2J\x1b[H> ab\x1b[1D\r\n"},
    // The text stays on the screen; the line handed back is empty.
    {"ctrl_c", "abc" VX_CTRL_C, "", "> abc\r\n"},
    {"enter_on_empty_line", "\r", "", "> \r\n\r\n"},
    {"one_trailing_blank_removed", "show \r", "show", "> show \r\n"},
    {"only_one_blank_removed", "show  \r", "show ", "> show  \r\n"},

    // Keys without a sequence of their own.
    {"unknown_escape_rings_and_drops_byte", "a" VX_ESC "x\r", "a", "> a" VX_BEL "\r\n"},
    {"unknown_csi_drops_two_bytes", VX_ESC "[Ez\r", "z", "> " VX_BEL "z\r\n"},
    {"ss3_arrow_leaves_final_byte", VX_ESC "OA\r", "A", "> " VX_BEL "A\r\n"},
    {"delete_key_leaves_tilde", VX_ESC "[3~\r", "~", "> " VX_BEL "~\r\n"},
    {"tab_before_shell_binds_it_rings", "a\tb\r", "ab", "> a" VX_BEL "b\r\n"},
    {"control_bytes_do_nothing", std::string("a\x02\x00\n\x1f\r", 6), "a", "> a\r\n"},
    {"byte_200_is_inserted", "\xc8\r", "\xc8", "> \xc8\r\n"},
    {"question_mark_is_typed", "?\r", "?", "> ?\r\n"},
};

class EditorKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(EditorKeys, GivesLineAndExactRedraw) {
    const KeyCase &c = GetParam();
    Editor ed(c.keys);
    ASSERT_NE(ed.rl, nullptr);
    std::optional<std::string> line = ed.readline();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(*line, c.line);
    EXPECT_EQ(ed.term.out(), c.out);
}

INSTANTIATE_TEST_SUITE_P(Keys, EditorKeys, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase> &info) { return info.param.name; });

// Each key's redraw reaches the stream in one write: a move, an erase and
// the rewritten text used to be flushed one by one (insertion in the middle
// of the line took 3 writes, Backspace and Ctrl-D 4, Ctrl-L 3, Ctrl-U 2).
// The bytes are those of the cases above.
TEST_P(EditorKeys, EveryKeyReachesTheStreamInOneWrite) {
    const KeyCase &c = GetParam();
    vx_test::CountedTerm term(c.keys);
    cli_rl_t *rl = cli_rl_new(term.in(), term.out());
    ASSERT_NE(rl, nullptr);
    char *line = cli_rl_readline(rl, nullptr, "> ");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, c.line);
    cli_strfree(line);
    cli_rl_delete(rl);
    std::fflush(term.out());
    EXPECT_EQ(term.screen(), c.out);
    const std::vector<int> &writes = term.writes_before_read();
    for (std::size_t i = 0; i < writes.size(); ++i)
        EXPECT_LE(writes[i], 1) << "before reading byte " << i;
}

// History recall redraws the whole line: one write for Up, one for Down.
TEST(EditorHistoryWrites, RecallReachesTheStreamInOneWrite) {
    vx_test::CountedTerm term("sh" VX_UP VX_UP VX_DOWN VX_DOWN "\r");
    cli_rl_t *rl = cli_rl_new(term.in(), term.out());
    ASSERT_NE(rl, nullptr);
    cli_histroy_add(rl->history, "show version");
    cli_histroy_add(rl->history, "list");
    char *line = cli_rl_readline(rl, nullptr, "> ");
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "sh");
    cli_strfree(line);
    cli_rl_delete(rl);
    std::fflush(term.out());
    EXPECT_EQ(term.screen(), "> sh\x1b[2D\x1b[2Plist\x1b[4D\x1b[4Pshow version\x1b[12D\x1b[12Plist"
                             "\x1b[4D\x1b[4Psh\r\n");
    const std::vector<int> &writes = term.writes_before_read();
    for (std::size_t i = 0; i < writes.size(); ++i)
        EXPECT_LE(writes[i], 1) << "before reading byte " << i;
}

} // namespace
