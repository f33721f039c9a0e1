// The pager, byte for byte: the keys at "--More--" on outputs of 0, 1,
// exactly one screenful and many screenfuls; "q" in the middle drops the
// rest while the command runs to its end; "?" listings; the terminal
// commands; help text fitted to a narrow terminal; and sessions that never
// page (the pager off, no terminal size, "terminal length 0").
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "term/size_feed.hpp"
#include "vx-cli/cli.h"

namespace {

const std::string kRoot = "Valdrex>";
const std::string kMore = "--More--";
const std::string kErase = "\r\x1b[K";
int g_printed = 0; // lines the handler has printed, output dropped or not
int g_done = 0;

cli_err_t lines(cli_shell_t *shell, uint32_t, char **argv) {
    int n = std::atoi(argv[0]);
    for (int i = 1; i <= n; ++i) {
        cli_print(shell, "line %d\n", i);
        ++g_printed;
    }
    ++g_done;
    return 0;
}

const cli_cmd_entry_t kLines = {lines, "lines <0-100>", "Lines\nHow many\n"};

std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += "line " + std::to_string(i) + "\r\n";
    return s;
}

// A session on memory streams whose input stream has a terminal size, as a
// transport's would.
class Pager : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(3, 0), 0u);
        cli_logo_set("", 0);
        ASSERT_EQ(cli_install_cmd(0, &kLines), 0u);
        ASSERT_EQ(cli_shell_terminal_cmds_install(), 0u);
        cli_shell_pager_enable(1);
        g_printed = g_done = 0;
    }
    // What the keys print after the first prompt, on a terminal of rows x
    // cols (rows 0: no terminal at all).
    std::string run(const std::string &keys, uint16_t rows, uint16_t cols = 80) {
        FILE *in = keys.empty() ? std::fopen("/dev/null", "r")
                                : fmemopen(const_cast<char *>(keys.data()), keys.size(), "r");
        char *buf = nullptr;
        std::size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        cli::detail::size_feed feed;
        if (rows > 0) {
            feed.publish(cols, rows);
            cli::detail::feed_attach(in, &feed);
        }
        cli_main(1, in, out);
        if (rows > 0)
            cli::detail::feed_detach(&feed);
        std::fclose(in);
        std::fclose(out);
        std::string all(buf, len);
        std::free(buf);
        EXPECT_EQ(all.substr(0, kRoot.size()), kRoot);
        return all.substr(kRoot.size());
    }
};

struct Case {
    const char *name;
    int lines;
    const char *keys; // typed at the prompts
    std::string output;
};

// A screen of 5 rows: 4 rows of output, then the prompt.
const Case kCases[] = {
    {"no_output", 0, "", ""},
    {"one_line", 1, "", numbered(1, 1)},
    {"exactly_one_screenful", 4, "", numbered(1, 4)},
    {"one_more_line_space", 5, " ", numbered(1, 4) + kMore + kErase + numbered(5, 5)},
    {"many_spaces", 10, "  ",
     numbered(1, 4) + kMore + kErase + numbered(5, 8) + kMore + kErase + numbered(9, 10)},
    {"enter_one_line_each", 7, "\r\r\r",
     numbered(1, 4) + kMore + kErase + numbered(5, 5) + kMore + kErase + numbered(6, 6) + kMore +
         kErase + numbered(7, 7)},
    {"enter_then_space", 9, "\r ",
     numbered(1, 4) + kMore + kErase + numbered(5, 5) + kMore + kErase + numbered(6, 9)},
    // The LF (or NUL) after a terminal's CR is passed over.
    {"cr_lf", 6, "\r\n\r\0",
     numbered(1, 4) + kMore + kErase + numbered(5, 5) + kMore + kErase + numbered(6, 6)},
    {"q_drops_the_rest", 10, "q", numbered(1, 4) + kMore + kErase},
    {"capital_q", 10, "Q", numbered(1, 4) + kMore + kErase},
    {"ctrl_c", 10, "\x03", numbered(1, 4) + kMore + kErase},
    {"q_on_the_second_screenful", 30, " q",
     numbered(1, 4) + kMore + kErase + numbered(5, 8) + kMore + kErase},
    {"other_keys_ring", 5, "xa ", numbered(1, 4) + kMore + "\a\a" + kErase + numbered(5, 5)},
};

TEST_F(Pager, KeysAtTheMorePrompt) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        g_printed = g_done = 0;
        const std::string typed = "lines " + std::to_string(c.lines);
        std::string keys = typed + "\r" + std::string(c.keys, std::char_traits<char>::length(c.keys));
        if (std::string(c.name) == "cr_lf")
            keys = typed + "\r" + std::string("\r\n\r\0", 4);
        EXPECT_EQ(run(keys + "lines 0\r", 5), typed + "\r\n" + c.output + kRoot +
                                                  "lines 0\r\n" + kRoot);
        // Whatever was shown, the command ran to its end.
        EXPECT_EQ(g_printed, c.lines);
        EXPECT_EQ(g_done, 2);
    }
}

// The end of the input at the prompt drops the rest, and the session ends
// as at any end of input.
TEST_F(Pager, EndOfInputAtThePrompt) {
    EXPECT_EQ(run("lines 9\r", 5), "lines 9\r\n" + numbered(1, 4) + kMore + kRoot);
    EXPECT_EQ(g_printed, 9);
}

// A line longer than the width takes the rows the terminal wraps it into.
TEST_F(Pager, LongLinesCountAsTheRowsTheyTake) {
    // 5 columns: "line " fills a row and the number wraps onto the next, so
    // each line takes 2 rows; a screen of 4 rows holds 3 rows of output.
    // The third row begins with the "2" of the second line.
    EXPECT_EQ(run("lines 3\r ", 4, 5),
              "lines 3\r\nline 1\r\nline " + kMore + kErase + "2\r\nline 3\r\n" + kRoot);
}

TEST_F(Pager, SessionsThatNeverPage) {
    const std::string all = "lines 12\r\n" + numbered(1, 12) + kRoot;
    // Without a terminal size (a pipe, a file, a batch), also after
    // "terminal length".
    EXPECT_EQ(run("lines 12\r", 0), all);
    EXPECT_EQ(run("terminal length 5\rlines 12\r", 0),
              "terminal length 5\r\n" + kRoot + all);
    // "terminal length 0", and a screen of 0 or 1 rows.
    EXPECT_EQ(run("terminal length 0\rlines 12\r", 5), "terminal length 0\r\n" + kRoot + all);
    EXPECT_EQ(run("lines 12\r", 1), all);
    EXPECT_EQ(run("terminal length 1\rlines 12\r", 5), "terminal length 1\r\n" + kRoot + all);
    // The pager off.
    cli_shell_pager_enable(0);
    EXPECT_EQ(run("lines 12\r", 5), all);
}

TEST_F(Pager, TerminalLengthSetsTheScreen) {
    // 3 rows: screenfuls of 2, over the terminal's 5.
    EXPECT_EQ(run("terminal length 3\rlines 4\r ", 5),
              "terminal length 3\r\n" + kRoot + "lines 4\r\n" + numbered(1, 2) + kMore + kErase +
                  numbered(3, 4) + kRoot);
    // Abbreviated, and in another node.
    ASSERT_EQ(cli_install_cmd(1, &kLines), 0u);
    EXPECT_EQ(run("enable\rterm len 2\rlines 2\r ", 5),
              "enable\r\nValdrex#term len 2\r\nValdrex#lines 2\r\nline 1\r\n" + kMore + kErase +
                  "line 2\r\nValdrex#");
}

std::string row(const std::string &text, const std::string &help) {
    return "  " + text + std::string(text.size() < 28 ? 28 - text.size() : 0, ' ') + "\t- " + help +
           "\r\n";
}

TEST_F(Pager, HelpListingsPageOnlyBeyondOneScreen) {
    const std::string listing = "\r\n" + row("enable", "Enable the config mode") +
                                row("lines", "Lines") + row("terminal", "Set the terminal's parameters") +
                                "\r\n" + row("history", "Show command history") +
                                row("list", "Show command list") +
                                row("logout", "Exit this CLI session") + "\r\n";
    // 10 rows of listing: a screen of 11 holds them.
    EXPECT_EQ(run("?", 11), listing + kRoot);
    // A screen of 6: five rows, then "--More--"; q drops the rest and the
    // line comes back.
    EXPECT_EQ(run("?q", 6), listing.substr(0, listing.find("  list")) + kMore + kErase + kRoot);
}

TEST_F(Pager, HelpTextIsFittedToANarrowTerminal) {
    const std::string help = "terminal length ?";
    const std::string wide = "terminal length \r\n" +
                             row("<0-512>", "Lines on a screen (0: no paging)") + "\r\n\r\n" +
                             kRoot + "terminal length ";
    EXPECT_EQ(run(help, 30, 80), wide);
    EXPECT_EQ(run(help, 30, 200), wide);
    // 50 columns: 16 for the help after column 34, broken at blanks.
    const std::string narrow = "terminal length \r\n  <0-512>                     \t- Lines on a\r\n" +
                               std::string(34, ' ') + "screen (0: no\r\n" + std::string(34, ' ') +
                               "paging)\r\n\r\n\r\n" + kRoot + "terminal length ";
    EXPECT_EQ(run(help, 30, 50), narrow);
    // "terminal width" wins over the terminal's width; 0: no limit.
    EXPECT_EQ(run("terminal width 0\r" + help, 30, 50),
              "terminal width 0\r\n" + kRoot + wide);
    EXPECT_EQ(run("terminal width 50\r" + help, 30, 80), "terminal width 50\r\n" + kRoot + narrow);
}

} // namespace
