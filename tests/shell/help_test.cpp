// "?" and Tab: listings, completion codes and the redrawn line, byte for
// byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session.hpp"
#include "support/term_fixture.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

// Drives whole sessions with scripted keys and compares the terminal output with exact strings, so
// echo, blank lines, padding and the redrawn prompt all count. Two fixtures set up the command
// tree: one through cli_init with the built-in commands, one piece by piece with its own small set
// at the root. Expected listings are put together from one row helper, and a prefix helper takes
// sessions to the config prompt before the keys under test. The later tests call the sorting and
// word-splitting functions directly, then count the writes that carry an answer.
std::string row(const std::string &text, const std::string &help) {
    // The text is padded to 28 columns before the tab, so "show" gets 24 blanks. The size test
    // comes first because the subtraction is unsigned and would wrap for a longer text, which gets
    // no padding.
    return "  " + text + std::string(text.size() < 28 ? 28 - text.size() : 0, ' ') + "\t- " + help +
           "\r\n";
}

const std::string kConfig = "Valdrex(config)#";
const std::string kToConfig = "enable\rconfig\r";
// Stops before the config prompt, which stays in what in_config returns; expectations there
// therefore begin with kConfig.
const std::string kConfigHead = "Valdrex>enable\r\nValdrex#config\r\n";

// The global keywords of node 2, listed after the first section.
const std::string kNode2Globals = row("end", "End to top node") + row("exit", "Exit this node") +
                                  row("history", "Show command history") +
                                  row("list", "Show command list") +
                                  row("logout", "Exit this CLI session") + row("show", "show");

class Help : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(3, 0), 0u);
        cli_logo_set("", 0);
    }
    // Checks the fixed echo of "enable" and "config" once here and cuts it off, so callers compare
    // only what their own keys caused. An output shorter than the head makes the second substr
    // throw, which also fails the test.
    std::string in_config(const std::string &keys) {
        std::string out = session.run(kToConfig + keys);
        EXPECT_EQ(out.substr(0, kConfigHead.size()), kConfigHead);
        return out.substr(kConfigHead.size());
    }
    // Shared by the calls of one test; each run is expected to start again at the root prompt,
    // which is why in_config sends "enable" and "config" every time.
    Session session;
};

// The "?" itself is not echoed. The node's own keywords come first, then a blank line and the
// global ones, each section in sorted order.
TEST_F(Help, QuestionMarkOnAnEmptyLineAtTheRoot) {
    EXPECT_EQ(session.run("?"), "Valdrex>\r\n" + row("enable", "Enable the config mode") + "\r\n" +
                                    row("history", "Show command history") +
                                    row("list", "Show command list") +
                                    row("logout", "Exit this CLI session") + "\r\nValdrex>");
}

// "show" appears only in the global section, although the node has commands beginning with it.
TEST_F(Help, QuestionMarkInNode2ListsSharedKeywordsOnce) {
    EXPECT_EQ(in_config("?"), kConfig + "\r\n" + row("ssh-debug", "ssh debug print info") +
                                  row("user", "User management") + "\r\n" + kNode2Globals +
                                  "\r\n" + kConfig);
}

TEST_F(Help, ParametersAndTheEnterMark) {
    EXPECT_EQ(in_config("show error ?"), kConfig + "show error \r\n" +
                                             row("<0-1>", "Disable(0)/Enable(1)") + "\r\n\r\n" +
                                             kConfig + "show error ");
    // The blank after "1" ends that word, so the question is about what may follow: nothing but
    // Enter, shown as <cr>.
    EXPECT_EQ(in_config("show error 1 ?"),
              kConfig + "show error 1 \r\n  <cr>\r\n\r\n\r\n" + kConfig + "show error 1 ");
    // Without the blank the cursor is still in the word "1", so the row for that parameter is
    // listed again.
    EXPECT_EQ(in_config("show error 1?"), kConfig + "show error 1\r\n" +
                                              row("<0-1>", "Disable(0)/Enable(1)") + "\r\n\r\n" +
                                              kConfig + "show error 1");
}

// Enter after the listing runs the redrawn line, which is still just "sh", hence the second
// message. "show" is a global keyword, so the first section is empty and leaves only its blank
// line.
TEST_F(Help, TheQuestionMarkNeverEntersTheLine) {
    EXPECT_EQ(in_config("sh?\r"), kConfig + "sh\r\n" + "\r\n" + row("show", "show") + "\r\n" +
                                      kConfig + "sh\r\n  !Command not complete\r\n\r\n" + kConfig);
}

// A single match prints no listing: the line is redrawn below with the whole keyword and a blank,
// ready for the next word.
TEST_F(Help, TabCompletesAUniqueKeyword) {
    EXPECT_EQ(in_config("sh\t"), kConfig + "sh\r\n" + kConfig + "show ");
    // A word typed in another case is replaced by the keyword's own text.
    EXPECT_EQ(in_config("SH\t"), kConfig + "SH\r\n" + kConfig + "show ");
    // Keys typed after Tab continue the completed line, and the command that runs is "show error
    // 1".
    EXPECT_EQ(in_config("sh\terror 1\r"),
              kConfig + "sh\r\n" + kConfig + "show error 1\r\nError Show Set to 1\r\n" + kConfig);
}

// The four keywords share no first letter, so the line comes back unchanged. With "d" typed,
// "debug" and "del" remain; their common part "de" goes into the line without a blank, as the word
// is not settled yet.
TEST_F(Help, TabWithoutACommonPrefixListsTheKeywords) {
    const std::string list = row("add", "Add User") + row("debug", "Debug") +
                             row("del", "Delete User") + row("passwd", "Change user password") +
                             "\r\n\r\n";
    EXPECT_EQ(in_config("user \t"), kConfig + "user \r\n" + list + kConfig + "user ");
    EXPECT_EQ(in_config("user d\t"), kConfig + "user d\r\n" + row("debug", "Debug") +
                                         row("del", "Delete User") + "\r\n\r\n" + kConfig +
                                         "user de");
}

// A value has no text to complete, so Tab lists the parameter in both places and only the blank
// differs.
TEST_F(Help, TabOnAParameter) {
    // Before the parameter: nothing changes.
    EXPECT_EQ(in_config("show error \t"), kConfig + "show error \r\n" +
                                              row("<0-1>", "Disable(0)/Enable(1)") + "\r\n\r\n" +
                                              kConfig + "show error ");
    // Inside it: a blank is appended.
    EXPECT_EQ(in_config("show error 1\t"), kConfig + "show error 1\r\n" +
                                               row("<0-1>", "Disable(0)/Enable(1)") + "\r\n\r\n" +
                                               kConfig + "show error 1 ");
}

// The keys hold the left arrow, echoed as a one-column cursor move that leaves the cursor between
// "s" and "h".
TEST_F(Help, CursorInsideTheLine) {
    // "?" does nothing there; Tab moves to the end and completes.
    EXPECT_EQ(in_config("sh\x1b[D?"), kConfig + "sh\x1b[1D");
    EXPECT_EQ(in_config("sh\x1b[D\t"), kConfig + "sh\x1b[1D\r\n" + kConfig + "show ");
}

// 298 blanks and "sh" make a line of 300 characters; the leading blanks must survive the redraw
// untouched.
TEST_F(Help, OnlyTheLastWordOfALongLineIsReplaced) {
    const std::string blanks(298, ' ');
    EXPECT_EQ(in_config(blanks + "sh\t"), kConfig + blanks + "sh\r\n" + kConfig + blanks + "show ");
}

// Used to delete the typed word before finding that its completion would
// pass the editor's 512 characters: the word was lost and a blank took its
// place.  Now the line stays as typed and the candidates are listed.
TEST_F(Help, TabAtTheLineLimitKeepsTheTypedWord) {
    // 509 blanks and "sh" are 511 characters, which fit; "show " in place of "sh" would make 514.
    const std::string blanks(509, ' ');
    EXPECT_EQ(in_config(blanks + "sh\t"), kConfig + blanks + "sh\r\n\r\n" + row("show", "show") +
                                              "\r\n" + kConfig + blanks + "sh");
    // Where "show" and its blank fit, the word is completed as usual.
    const std::string fewer = blanks.substr(2);
    // With 507 blanks, "show " brings the line to exactly 512 characters, the longest that is
    // still completed.
    EXPECT_EQ(in_config(fewer + "sh\t"), kConfig + fewer + "sh\r\n" + kConfig + fewer + "show ");
}

// The config prompt is 16 characters wide, so 16 blanks put the caret under the "b" of "bogus".
TEST_F(Help, ALineThatFailsTheCheckIsReportedAndRedrawn) {
    EXPECT_EQ(in_config("bogus ?"), kConfig + "bogus \r\n" + std::string(16, ' ') +
                                        "^\r\n  !Command not found\r\n\r\n" + kConfig + "bogus ");
    // With error reports switched off, the caret and the message vanish but the line is still
    // redrawn.
    cli_shell_show_error_set(0);
    EXPECT_EQ(in_config("bogus ?"), kConfig + "bogus \r\n" + kConfig + "bogus ");
}

class HelpOwnNode : public testing::Test {
  protected:
    // Builds the tree without cli_init, so the root holds just these commands beside the global
    // keywords. Each help string has one line per word of its command, in order: "Port" for the
    // keyword, "Number" for <0-7>.
    void SetUp() override {
        ASSERT_EQ(cli_shell_ctrl_init(3), 0u);
        cli_auth_init(0);
        cli_add_root_node(0);
        cli_node_add_cmd(0, 1, noop, "port <0-7>", "Port\nNumber\n");
        cli_node_add_cmd(0, 1, noop, "portmap <0-7>", "Port map\nNumber\n");
        cli_node_add_cmd(0, 1, noop, "reg read REGISTER [<1-65535>]",
                         "Register\nRead\nRegister address\nHow many words do you want to read\n");
        cli_node_add_cmd(0, 1, noop, "reg write REGISTER", "Register\nWrite register\nAddress\n");
        cli_logo_set("", 0);
    }
    // The tests of this fixture never press Enter, so the handler only fills the argument.
    static cli_err_t noop(cli_shell_t *, uint32_t, char **) { return 0; }
    Session session;
};

// "port" is complete in itself, but "portmap" is still possible, so no blank is added and both are
// listed.
TEST_F(HelpOwnNode, TabStopsAtAWholeKeywordThatLongerOnesShare) {
    EXPECT_EQ(session.run("po\t"), "Valdrex>po\r\n" + row("port", "Port") +
                                       row("portmap", "Port map") + "\r\n\r\nValdrex>port");
}

// The last word may be left out, yet the listing shows only the bracketed range and no <cr>.
TEST_F(HelpOwnNode, OptionalItemsAreBracketedAndGetNoEnterMark) {
    EXPECT_EQ(session.run("reg read 0x10 ?"),
              "Valdrex>reg read 0x10 \r\n" +
                  row("[<1-65535>]", "How many words do you want to read") +
                  "\r\n\r\nValdrex>reg read 0x10 ");
}

TEST_F(HelpOwnNode, SharedKeywordWithDifferentHelpsListsEachHelp) {
    EXPECT_EQ(session.run("reg ?"), "Valdrex>reg \r\n" + row("read", "Read") +
                                        row("write", "Write register") + "\r\n\r\nValdrex>reg ");
    // Both "reg" commands give that word the same help, so it takes a single row.
    EXPECT_EQ(session.run("?"), "Valdrex>\r\n" + row("port", "Port") + row("portmap", "Port map") +
                                    row("reg", "Register") + "\r\n" +
                                    row("history", "Show command history") +
                                    row("list", "Show command list") +
                                    row("logout", "Exit this CLI session") + "\r\nValdrex>");
}

TEST(HelpHugeNode, AnEmptyLineWithTooManyCandidatesIsNotFound) {
    ASSERT_EQ(cli_shell_ctrl_init(3), 0u);
    cli_auth_init(0);
    cli_add_root_node(0);
    // The names c0 to c1029 all differ, so no two can merge into one row and the candidates stay
    // at 1030.
    for (int i = 0; i < 1030; ++i)
        cli_node_add_cmd(0, 1, [](cli_shell_t *, uint32_t, char **) -> cli_err_t { return 0; },
                         ("c" + std::to_string(i)).c_str(), "C");
    cli_logo_set("", 0);
    Session session;
    // The message follows the prompt directly, with no line break before it and no partial
    // listing.
    EXPECT_EQ(session.run("?"), "Valdrex>  !Command not found\r\n\r\nValdrex>");
}

TEST(HelpItems, SortOrderAndGlobalKeywords) {
    cli_cmd_tag_item_t a{const_cast<char *>("a"), const_cast<char *>("x"), CLI_TAG_KEYWORD, 0};
    cli_cmd_tag_item_t a_nohelp{const_cast<char *>("a"), nullptr, CLI_TAG_KEYWORD, 0};
    cli_cmd_tag_item_t a_y{const_cast<char *>("a"), const_cast<char *>("y"), CLI_TAG_KEYWORD, 0};
    cli_cmd_tag_item_t b{const_cast<char *>("b"), nullptr, CLI_TAG_KEYWORD, 0};
    // The comparison takes pointers to item pointers, as for sorting an array of pointers, so an
    // entry may itself be null.
    cli_cmd_tag_item_t *none = nullptr;
    cli_cmd_tag_item_t *pa = &a, *pan = &a_nohelp, *pay = &a_y, *pb = &b;
    EXPECT_LT(cli_shell_cmd_item_cmp(&pa, &pb), 0);
    EXPECT_GT(cli_shell_cmd_item_cmp(&pb, &pa), 0);
    EXPECT_LT(cli_shell_cmd_item_cmp(&pa, &pan), 0); // without help after with help
    EXPECT_GT(cli_shell_cmd_item_cmp(&pan, &pa), 0);
    // With equal text the help decides: "x" sorts before "y".
    EXPECT_LT(cli_shell_cmd_item_cmp(&pa, &pay), 0);
    EXPECT_EQ(cli_shell_cmd_item_cmp(&pa, &pa), 0);
    EXPECT_GT(cli_shell_cmd_item_cmp(&none, &pb), 0); // null after any other
    EXPECT_LT(cli_shell_cmd_item_cmp(&pb, &none), 0);
    EXPECT_EQ(cli_shell_cmd_item_cmp(&none, &none), 0);

    for (const char *global : {"set", "dump", "show", "list", "history", "end", "exit", "logout", ""})
        EXPECT_EQ(__global_cmd_check(global), 0) << global;
    // The match is on the whole word and its case: a shortened, a lengthened and an upper-case
    // form all give 255.
    for (const char *other : {"sho", "shows", "enable", "SET"})
        EXPECT_EQ(__global_cmd_check(other), 255) << other;

    // Returns where the word before the given position starts. The blanks are at 4 and 10, so "1"
    // starts at 11.
    EXPECT_EQ(cli_shell_get_prev_space("show error 1", 12), 11u);
    // A position past the end is treated as the end of the string.
    EXPECT_EQ(cli_shell_get_prev_space("show error 1", 99), 11u);
    // Right after a blank the word is empty and starts at the position itself.
    EXPECT_EQ(cli_shell_get_prev_space("show error ", 11), 11u);
    // A tab separates words too: it sits at 4, so "err" starts at 5.
    EXPECT_EQ(cli_shell_get_prev_space("show\terr", 8), 5u);
    EXPECT_EQ(cli_shell_get_prev_space("show", 4), 0u);
    // Capture has to start before the call, because a null line returns 0 and also prints a
    // diagnostic to stdout.
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_shell_get_prev_space(nullptr, 3), 0u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cli_shell_get_prev_space() _"),
              std::string::npos);
}

} // namespace

namespace {

// The answer to "?" or Tab (a listing, a completion, a report) reaches the
// terminal with the redrawn prompt in one write: the new line below the
// typed one used to be flushed on its own first.
TEST(HelpWrites, EachAnswerIsOneWrite) {
    struct answer_case {
        const char *keys; // from node 2; the last byte is the key
        // A piece of the expected answer, so that a single write of something else does not pass.
        const char *shows;
    };
    const answer_case cases[] = {
        {"show error ?", "Disable(0)/Enable(1)"},    // one row
        {"?", "ssh debug print info"},               // node 2's listing
        {"us\t", "user "},                           // a completion
        {"user ?", "Add User"},                      // the alternatives
        {"frob?", "Command not found"},              // a report
        {"show error 7 ?", "^"},                     // a refused word, its caret
    };
    // The command tree is set up once for all cases, while each case gets a terminal and a session
    // of its own.
    ASSERT_EQ(cli_init(3, 0), 0u);
    cli_logo_set("", 0);
    for (const answer_case &c : cases) {
        const std::string keys = std::string("enable\rconfig\r") + c.keys;
        vx_test::CountedTerm term(keys);
        cli_main(1, term.in(), term.out());
        std::fflush(term.out());
        SCOPED_TRACE(c.keys);
        EXPECT_NE(term.screen().find(c.shows), std::string::npos) << term.screen();
        // The writes between the read of the key and the next read.
        const std::vector<int> &writes = term.writes_before_read();
        // Entry i counts the writes before read i, with one key per read. "?" comes after 14 bytes
        // of "enable" and "config", so there are 15 keys, and entry 15 holds what was written
        // between the "?" and the read that finds the input ended. The size is asserted first
        // because the next line indexes that entry.
        ASSERT_GT(writes.size(), keys.size());
        EXPECT_EQ(writes[keys.size()], 1);
    }
}

} // namespace
