// The output filters after "|", byte for byte: each filter and chains of
// them on a handler's output (lines split between prints, a last line
// without its line end), the rules of the "|" (inside a word, bare,
// followed by no filter name, with the filters off), the reports of a
// wrong filter (the command does not run), and "?" and Tab after the "|".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

const std::string kRoot = "Valdrex>";
int g_ran = 0;

// Five lines: one printed in two pieces, one whose line end comes from the
// format after a "%s", and a last one without a line end.
cli_err_t show_lines(cli_shell_t *shell, uint32_t, char **) {
    cli_print(shell, "port 1 up\n");
    cli_print(shell, "port 2 ");
    cli_print(shell, "down\n");
    cli_print(shell, "%s\n", "Port 3 up");
    cli_print(shell, "vlan 10\n");
    cli_print(shell, "total 3");
    ++g_ran;
    return 0;
}

cli_err_t echo(cli_shell_t *shell, uint32_t argc, char **argv) {
    cli_print(shell, "[%s]\n", argc > 0 ? argv[0] : "");
    ++g_ran;
    return 0;
}

// A handler that prints a few lines and then fails: its message comes after
// the filtered lines.
cli_err_t failing(cli_shell_t *shell, uint32_t, char **) {
    cli_print(shell, "a 1\nb 2\n");
    return 7;
}

const cli_cmd_entry_t kShowLines = {show_lines, "show lines", "Show\nSome lines\n"};
const cli_cmd_entry_t kEcho = {echo, "echo WORD", "Echo\nA word\n"};
const cli_cmd_entry_t kFailing = {failing, "failing", "Fails\n"};

class Filters : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(3, 0), 0u);
        cli_logo_set("", 0);
        ASSERT_EQ(cli_install_cmd(0, &kShowLines), 0u);
        ASSERT_EQ(cli_install_cmd(0, &kEcho), 0u);
        ASSERT_EQ(cli_install_cmd(0, &kFailing), 0u);
        cli_shell_filter_enable(1);
        cli_shell_show_error_set(1);
        g_ran = 0;
    }
    // What the keys print after the first prompt.
    std::string run(const std::string &keys) {
        std::string out = session.run(keys);
        EXPECT_EQ(out.substr(0, kRoot.size()), kRoot);
        return out.substr(kRoot.size());
    }
    Session session;
};

struct Case {
    const char *name;
    const char *line;
    const char *output; // between the typed line's CR LF and the next prompt
};

const Case kCases[] = {
    {"none", "show lines", "port 1 up\r\nport 2 down\r\nPort 3 up\r\nvlan 10\r\ntotal 3"},
    {"include", "show lines | include up", "port 1 up\r\nPort 3 up\r\n"},
    {"include_abbreviated", "show lines | i port", "port 1 up\r\nport 2 down\r\n"},
    {"include_name_in_capitals", "show lines | INC port", "port 1 up\r\nport 2 down\r\n"},
    {"include_ignoring_case", "show lines | include -i PORT",
     "port 1 up\r\nport 2 down\r\nPort 3 up\r\n"},
    {"include_regex_with_blanks", "show lines | include port [12]",
     "port 1 up\r\nport 2 down\r\n"},
    // "| down" names no filter: it belongs to the expression.
    {"include_regex_with_a_pipe_word", "show lines | include up | down", "port 2 down\r\n"},
    {"include_large_bounded_regex", "show lines | include ^(p|P)(o{1,10}r){1,10}t [13] (up){1,50}$",
     "port 1 up\r\nPort 3 up\r\n"},
    {"include_anchored", "show lines | include ^total", "total 3"},
    {"include_nothing", "show lines | include ^$", ""},
    {"exclude", "show lines | exclude port", "Port 3 up\r\nvlan 10\r\ntotal 3"},
    {"exclude_extended", "show lines | ex (up|down)$", "vlan 10\r\ntotal 3"},
    {"begin", "show lines | begin vlan", "vlan 10\r\ntotal 3"},
    {"begin_first_line", "show lines | begin port", "port 1 up\r\nport 2 down\r\nPort 3 up\r\n"
                                                    "vlan 10\r\ntotal 3"},
    {"begin_never", "show lines | begin nothing", ""},
    {"count", "show lines | count", "Count: 5\r\n"},
    {"count_none", "show lines | include nothing | count", "Count: 0\r\n"},
    {"include_then_count", "show lines | include port | count", "Count: 2\r\n"},
    {"exclude_then_include", "show lines | e port | i up", "Port 3 up\r\n"},
    {"begin_then_exclude", "show lines | begin 2 | exclude ^v", "port 2 down\r\nPort 3 up\r\n"
                                                                "total 3"},
    {"count_then_include", "show lines | count | include Count", "Count: 5\r\n"},
    {"count_then_exclude", "show lines | count | exclude Count", ""},
    {"count_twice", "show lines | count | count", "Count: 1\r\n"},
    {"blanks_around", "show lines   |   include   up  ", "port 1 up\r\nPort 3 up\r\n"},
};

TEST_F(Filters, EachFilterAndChainsOfThem) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        g_ran = 0;
        std::string typed = c.line;
        // The editor hands back the line with one trailing blank less; the
        // echo shows it as typed.
        EXPECT_EQ(run(typed + "\r"), typed + "\r\n" + c.output + kRoot);
        EXPECT_EQ(g_ran, 1);
    }
}

TEST_F(Filters, TheHandlersMessageFollowsTheFilteredLines) {
    EXPECT_EQ(run("failing | include b\r"),
              "failing | include b\r\nb 2\r\n  !CLI ioctl error\r\n\r\n" + kRoot);
}

// The "|" rules: a line whose "|" does not start filters is taken exactly
// as with the filters off.
TEST_F(Filters, LinesWithoutFiltersAreAsWithTheFiltersOff) {
    const char *lines[] = {
        "echo a|b",               // inside a word
        "echo |include",          // joined to the name
        "echo |",                 // bare, at the end
        "echo | ",                // bare, a blank after it
        "echo | bogus",           // no filter name after it
        "echo | includes x",      // longer than the name
        "| include x",            // the line's first word
        "show lines | ",          // no filter name yet
        "show lines |",           //
        "show lines | - x",       //
        "echo x | include",       // ... but this one has filters (below)
    };
    for (const char *line : lines) {
        if (std::string(line) == "echo x | include")
            continue;
        SCOPED_TRACE(line);
        cli_shell_filter_enable(0);
        const std::string off = run(std::string(line) + "\r");
        cli_shell_filter_enable(1);
        EXPECT_EQ(run(std::string(line) + "\r"), off);
    }
    // With the filters off, a filter is a word like any other.
    cli_shell_filter_enable(0);
    EXPECT_EQ(run("echo | include x\r"),
              "echo | include x\r\n" + std::string(kRoot.size() + 7, ' ') +
                  "^\r\n  !Command not found\r\n\r\n\a" + kRoot);
    EXPECT_EQ(run("echo |\r"), "echo |\r\n[|]\r\n" + kRoot);
}

struct Wrong {
    const char *name;
    const char *line;
    std::size_t caret; // column of the word pointed at
    const char *message;
};

const Wrong kWrong[] = {
    {"no_regex", "show lines | include", 13, "Command not complete"},
    {"no_regex_after_case_flag", "show lines | exclude -i", 13, "Command not complete"},
    {"no_regex_then_filter", "show lines | begin | count", 13, "Command not complete"},
    {"word_after_count", "show lines | count x", 19, "Invalid parameter"},
    {"bad_regex", "show lines | include a[b", 21,
     "Invalid regular expression: Unmatched [, [^, [:, [., or [="},
    {"bad_regex_in_a_chain", "show lines | include a | exclude (x", 33,
     "Invalid regular expression: Unmatched ( or \\("},
    {"bad_repetition", "show lines | begin *x{", 19,
     "Invalid regular expression: Invalid preceding regular expression"},
    // Bounded before anything is compiled: nested counts that would expand
    // to billions of copies, and a back-reference.
    {"expression_bomb", "show lines | include (((a{1,255}){1,255}){1,255}){1,255}", 21,
     "Invalid regular expression: Regular expression too big once its repetitions are expanded"},
    {"count_over_255", "show lines | exclude x{300}", 21,
     "Invalid regular expression: Repetition count over 255"},
    {"back_reference", "show lines | include (up)\\1", 21,
     "Invalid regular expression: Back-references are not accepted"},
};

TEST_F(Filters, AWrongFilterIsShownWithACaretAndTheCommandDoesNotRun) {
    for (const Wrong &w : kWrong) {
        SCOPED_TRACE(w.name);
        g_ran = 0;
        EXPECT_EQ(run(std::string(w.line) + "\r"),
                  std::string(w.line) + "\r\n" + std::string(kRoot.size() + w.caret, ' ') +
                      "^\r\n  !" + w.message + "\r\n\r\n" + kRoot);
        EXPECT_EQ(g_ran, 0);
    }
    // Shown with the error display off too: nothing ran.
    cli_shell_show_error_set(0);
    EXPECT_EQ(run("show lines | include (\r"),
              "show lines | include (\r\n" + std::string(kRoot.size() + 21, ' ') +
                  "^\r\n  !Invalid regular expression: Unmatched ( or \\(\r\n\r\n" + kRoot);
}

TEST_F(Filters, AWrongCommandBeforeTheFiltersIsReportedAsWithout) {
    cli_shell_filter_enable(0);
    const std::string off = run("show bogus\r");
    cli_shell_filter_enable(1);
    const std::string on = run("show bogus | include x\r");
    EXPECT_EQ(on, "show bogus | include x\r\n" + off.substr(std::string("show bogus\r\n").size()));
    EXPECT_EQ(g_ran, 0);
}

std::string row(const std::string &text, const std::string &help) {
    return "  " + text + std::string(text.size() < 28 ? 28 - text.size() : 0, ' ') + "\t- " + help +
           "\r\n";
}

const std::string kNames = row("begin", "Begin with the line that matches") +
                           row("count", "Count the lines") +
                           row("exclude", "Exclude the lines that match") +
                           row("include", "Include the lines that match");

TEST_F(Filters, HelpAndCompletionAfterThePipe) {
    EXPECT_EQ(run("show lines | ?"), "show lines | \r\n" + kNames + "\r\n\r\n" + kRoot +
                                         "show lines | ");
    EXPECT_EQ(run("show lines | e?"), "show lines | e\r\n" +
                                          row("exclude", "Exclude the lines that match") +
                                          "\r\n\r\n" + kRoot + "show lines | e");
    EXPECT_EQ(run("show lines | include ?"),
              "show lines | include \r\n" +
                  row("REGEX", "A regular expression (POSIX extended; -i before it: case ignored)") +
                  "\r\n\r\n" + kRoot + "show lines | include ");
    const std::string end = "  <cr>\r\n" + row("|", "Filter the output further") + "\r\n\r\n";
    EXPECT_EQ(run("show lines | include x ?"),
              "show lines | include x \r\n" + end + kRoot + "show lines | include x ");
    EXPECT_EQ(run("show lines | count ?"),
              "show lines | count \r\n" + end + kRoot + "show lines | count ");
    EXPECT_EQ(run("show lines | include x | ?"),
              "show lines | include x | \r\n" + kNames + "\r\n\r\n" + kRoot +
                  "show lines | include x | ");
    EXPECT_EQ(run("show lines | count x?"),
              "show lines | count x\r\n" + std::string(kRoot.size() + 19, ' ') +
                  "^\r\n  !Invalid parameter\r\n\r\n" + kRoot + "show lines | count x");

    // Tab completes the name and the blank after it, on a line of its own
    // as every completion.
    EXPECT_EQ(run("show lines | in\t"),
              "show lines | in\r\n" + kRoot + "show lines | include ");
    EXPECT_EQ(run("show lines | include x | C\t"),
              "show lines | include x | C\r\n" + kRoot + "show lines | include x | count ");
    EXPECT_EQ(run("show lines | \t"), "show lines | \r\n" + kNames + "\r\n\r\n" + kRoot +
                                          "show lines | ");
    // Completed, the line runs.
    EXPECT_EQ(run("show lines | ex\tport\r"),
              "show lines | ex\r\n" + kRoot + "show lines | exclude port\r\nPort 3 up\r\n"
                                              "vlan 10\r\ntotal 3" + kRoot);

    // The command's words are checked first, as without filters: the same
    // report, under the same word.
    cli_shell_filter_enable(0);
    std::string off = run("shw lines ?");
    cli_shell_filter_enable(1);
    for (std::size_t at = off.find("shw lines "); at != std::string::npos;
         at = off.find("shw lines ", at + 12))
        off.replace(at, 10, "shw lines | ");
    EXPECT_EQ(run("shw lines | ?"), off);
    EXPECT_NE(off.find("^\r\n  !Command not found"), std::string::npos) << off;
}

} // namespace
