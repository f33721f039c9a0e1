// The usual keys a host may turn on (cli_rl_keys_enable): every case is a
// line of keystrokes, and the exact bytes and line it gives with the keys
// on and with them off (the default decoder's bytes, unchanged).  Prompt
// "> ", the editor's own Enter.
#include <string>

#include <gtest/gtest.h>

#include "editor.hpp"
#include "vx-cli/cli_keys.h"

namespace {

using vx_test::Editor;

#define K_CTRL_F "\x06"
#define K_CTRL_P "\x10"
#define K_CTRL_W "\x17"

struct Outcome {
    const char *line;
    std::string out;
};

struct UsualKeyCase {
    const char *name;
    std::string keys;
    Outcome on;
    Outcome off;
};
void PrintTo(const UsualKeyCase &c, std::ostream *os) { *os << c.name; }

const std::string kHomeAbc = "> abc\x1b[3D\r\n";
const std::string kEndAbc = "> abc\x1b[3D\x1b[3C\r\n";

const UsualKeyCase kCases[] = {
    // Home: four sequences, all consumed whole.  Off, the decoder takes
    // ESC "[" and one byte, rings, and the rest is typed.
    {"home_csi_1", "abc\x1b[1~\r", {"abc", kHomeAbc}, {"abc~", "> abc" VX_BEL "~\r\n"}},
    {"home_csi_7", "abc\x1b[7~\r", {"abc", kHomeAbc}, {"abc~", "> abc" VX_BEL "~\r\n"}},
    {"home_csi_h", "abc\x1b[H\r", {"abc", kHomeAbc}, {"abc", "> abc" VX_BEL "\r\n"}},
    {"home_ss3_h", "abc\x1bOH\r", {"abc", kHomeAbc}, {"abcH", "> abc" VX_BEL "H\r\n"}},
    // End.
    {"end_csi_4", "abc" VX_CTRL_A "\x1b[4~\r", {"abc", kEndAbc},
     {"~abc", "> abc\x1b[3D" VX_BEL "\x1b[3P~abc\x1b[3D\r\n"}},
    {"end_csi_8", "abc" VX_CTRL_A "\x1b[8~\r", {"abc", kEndAbc},
     {"~abc", "> abc\x1b[3D" VX_BEL "\x1b[3P~abc\x1b[3D\r\n"}},
    {"end_csi_f", "abc" VX_CTRL_A "\x1b[F\r", {"abc", kEndAbc},
     {"abc", "> abc\x1b[3D" VX_BEL "\r\n"}},
    {"end_ss3_f", "abc" VX_CTRL_A "\x1bOF\r", {"abc", kEndAbc},
     {"Fabc", "> abc\x1b[3D" VX_BEL "\x1b[3PFabc\x1b[3D\r\n"}},
    // Delete: under the cursor; nothing at the end of the line.
    {"delete_under_cursor", "abc" VX_CTRL_A "\x1b[3~\r",
     {"bc", "> abc\x1b[3D\x1b[3Pbc\x1b[2D\r\n"},
     {"~abc", "> abc\x1b[3D" VX_BEL "\x1b[3P~abc\x1b[3D\r\n"}},
    {"delete_at_end_rings", "abc\x1b[3~\r", {"abc", "> abc" VX_BEL "\r\n"},
     {"abc~", "> abc" VX_BEL "~\r\n"}},
    // PgUp, PgDn and Insert are consumed and do nothing.
    {"pgup_pgdn_insert_consumed", "ab\x1b[5~\x1b[6~\x1b[2~c\r", {"abc", "> abc\r\n"},
     {"ab~~~c", "> ab" VX_BEL "~" VX_BEL "~" VX_BEL "~c\r\n"}},
    // Any other sequence is consumed whole, with the bell (F5 here).
    {"unknown_csi_rings", "a\x1b[15~b\r", {"ab", "> a" VX_BEL "b\r\n"},
     {"a5~b", "> a" VX_BEL "5~b\r\n"}},
    // The arrows with a modifier (Ctrl-Left) and in the SS3 form.
    {"modified_arrow", "ab\x1b[1;5Dx\r", {"axb", "> ab\x1b[1D\x1b[1D\x1b[2Paxb\x1b[1D\r\n"},
     {"ab;5Dx", "> ab" VX_BEL ";5Dx\r\n"}},
    {"ss3_arrow", "ab\x1bODx\r", {"axb", "> ab\x1b[1D\x1b[1D\x1b[2Paxb\x1b[1D\r\n"},
     {"abDx", "> ab" VX_BEL "Dx\r\n"}},
    // A sequence longer than 16 bytes after its "[" is cut there: the
    // bell, and the byte after the 16th is read as a key.
    {"overlong_csi_cut", "\x1b[1111111111111111~\r", {"~", "> " VX_BEL "~\r\n"},
     {"111111111111111~", "> " VX_BEL "111111111111111~\r\n"}},
    // ESC and a byte that starts no sequence: consumed with the bell, on
    // and off alike.
    {"esc_x", "a\x1bxb\r", {"ab", "> a" VX_BEL "b\r\n"}, {"ab", "> a" VX_BEL "b\r\n"}},
    // Ctrl-B and Ctrl-F.
    {"ctrl_b_f", "abc" VX_CTRL_B VX_CTRL_B K_CTRL_F "\r",
     {"abc", "> abc\x1b[1D\x1b[1D\x1b[1C\r\n"}, {"abc", "> abc\r\n"}},
    {"ctrl_b_at_start_rings", VX_CTRL_B "a\r", {"a", "> " VX_BEL "a\r\n"}, {"a", "> a\r\n"}},
    // Ctrl-W: the word before the cursor with the blanks after it.
    {"ctrl_w_last_word", "show ver" K_CTRL_W "\r", {"show", "> show ver\x1b[3D\x1b[3P\r\n"},
     {"show ver", "> show ver\r\n"}},
    {"ctrl_w_word_and_blanks", "ab cd  " K_CTRL_W "\r", {"ab", "> ab cd  \x1b[4D\x1b[4P\r\n"},
     {"ab cd ", "> ab cd  \r\n"}},
    {"ctrl_w_in_middle", "ab cd" VX_CTRL_B K_CTRL_W "\r",
     {"ab d", "> ab cd\x1b[1D\x1b[4D\x1b[5Pab d\x1b[1D\r\n"}, {"ab cd", "> ab cd\r\n"}},
    {"ctrl_w_then_yank", "ab cd" K_CTRL_W VX_CTRL_Y "\r", {"ab cd", "> ab cd\x1b[2D\x1b[2Pcd\r\n"},
     {"ab cd", "> ab cd" VX_BEL "\r\n"}},
    {"ctrl_w_at_start_rings", K_CTRL_W "a\r", {"a", "> " VX_BEL "a\r\n"}, {"a", "> a\r\n"}},
};

class UsualKeys : public testing::TestWithParam<UsualKeyCase> {
  protected:
    void TearDown() override { cli_rl_keys_enable(0); }

    static void expect(bool on, const UsualKeyCase &c) {
        cli_rl_keys_enable(on ? 1 : 0);
        Editor ed(c.keys);
        const Outcome &want = on ? c.on : c.off;
        EXPECT_EQ(ed.readline(), std::optional<std::string>(want.line)) << (on ? "on" : "off");
        EXPECT_EQ(ed.term.out(), want.out) << (on ? "on" : "off");
    }
};

TEST_P(UsualKeys, On) { expect(true, GetParam()); }
TEST_P(UsualKeys, OffAsTheDefaultDecoder) { expect(false, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, UsualKeys, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Ctrl-P and Ctrl-N walk the history as Up and Down do.
TEST(UsualKeysHistory, CtrlPAndCtrlNAreUpAndDown) {
    cli_rl_keys_enable(1);
    Editor ed("sh" K_CTRL_P "\r" "x" K_CTRL_P VX_CTRL_N "\r");
    ed.add_history("show version");
    EXPECT_EQ(ed.readline(), std::optional<std::string>("show version"));
    EXPECT_EQ(ed.readline(), std::optional<std::string>("x"));
    EXPECT_EQ(ed.term.out(),
              "> show version\r\n> x\x1b[1D\x1b[1Pshow version\x1b[12D\x1b[12Px\r\n");
    cli_rl_keys_enable(0);
}

TEST(UsualKeysHistory, OffCtrlPAndCtrlNDoNothing) {
    Editor ed("sh" K_CTRL_P VX_CTRL_N "\r");
    ed.add_history("show version");
    EXPECT_EQ(ed.readline(), std::optional<std::string>("sh"));
    EXPECT_EQ(ed.term.out(), "> sh\r\n");
}

// Prompted input (a password): Ctrl-W deletes but keeps nothing for a
// later Ctrl-Y, and the history keys ring or do nothing.
TEST(UsualKeysInput, CtrlWInPasswordKeepsNothing) {
    cli_rl_keys_enable(1);
    Editor ed("ab cd" K_CTRL_W "\r" "\x1b[A" K_CTRL_P "q\r");
    ed.add_history("secret");
    cli_rl_echo_enable(ed.rl, 0);
    EXPECT_EQ(ed.get_input("P: "), std::make_pair(std::string("ab"), 2u));
    EXPECT_EQ(ed.rl->kill_buffer, nullptr);
    EXPECT_EQ(ed.get_input("P: "), std::make_pair(std::string("q"), 1u));
    EXPECT_EQ(ed.term.out(), "P: *****\x1b[2D\x1b[2P\r\nP: " VX_BEL "*\r\n");
    cli_rl_keys_enable(0);
}

// An editor made before the keys were turned on keeps the default tables.
TEST(UsualKeysInput, OnlyEditorsCreatedAfterwards) {
    Editor before("abc\x1b[1~\r");
    cli_rl_keys_enable(1);
    EXPECT_EQ(before.readline(), std::optional<std::string>("abc~"));
    cli_rl_keys_enable(0);
}

} // namespace
