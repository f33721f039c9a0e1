// The command text of "exec" as a script: which lines are typed, which
// fail without being typed, and what the failures say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/exec_script.hpp"
#include "vx-cli/cli_match.h"

namespace {

using cli::ssh::exec_script;

// Every key the script types, read in small pieces as a session reads.
std::string all_keys(exec_script &script, std::size_t piece = 3) {
    std::string keys;
    char buf[16];
    for (std::size_t n; (n = script.read_keys(buf, piece)) > 0;)
        keys.append(buf, n);
    return keys;
}

TEST(ExecScript, TypesEachLineWithACarriageReturn) {
    struct Case {
        const char *name;
        std::string text;
        std::string keys;
        int status;
        std::string report;
    };
    const std::string long_line(exec_script::kLineMax + 1, 'x');
    const Case cases[] = {
        {"one line without an end", "enable", "enable\r", 0, ""},
        {"LF and CR LF ends", "enable\r\nconfig\nlist\n", "enable\rconfig\rlist\r", 0, ""},
        {"blank and comment lines skipped", "\n  \t\n# note\n  #x\nenable\n", "enable\r", 0, ""},
        {"a tab is a blank", "show\terror 1", "show error 1\r", 0, ""},
        {"the longest line", std::string(exec_script::kLineMax, 'y'),
         std::string(exec_script::kLineMax, 'y') + "\r", 0, ""},
        {"a longer one is not typed", "enable\n" + long_line + "\nlist\n", "enable\rlist\r", 1,
         "exec line 2: not run: longer than 512 characters\n"},
        {"a control character", "en\x01" "able\nlist", "list\r", 1,
         "exec line 1: not run: it holds a control character\n"},
        {"a CR inside a line", "enable\rconfig\n", "", 1,
         "exec line 1: not run: it holds a control character\n"},
        {"nothing at all", "", "", 0, ""},
        // Used to run "enable", the text before the NUL, and succeed.
        {"a NUL: nothing runs", std::string("enable\0config", 13), "", 1,
         "exec: not run: the command holds a NUL character\n"},
        {"a long one beginning with NUL", std::string(1, '\0') + std::string(65535, 'x'), "", 1,
         "exec: not run: the command holds a NUL character\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exec_script script(c.text);
        EXPECT_EQ(all_keys(script), c.keys);
        script.finish();
        EXPECT_EQ(script.status(), c.status);
        EXPECT_EQ(script.report(), c.report);
    }
}

TEST(ExecScript, OutcomesBelongToTheLineOfTheirEnter) {
    exec_script script("user passwd bob\nold\nnew\nnew\nbogus\nenable\n");
    char buf[64];
    script.read_keys(buf, sizeof(buf)); // line 1
    script.entered();
    // The command reads its three answers (lines 2 to 4) with keys of its
    // own table, which press no Enter of the session's.
    for (int i = 0; i < 3; ++i)
        script.read_keys(buf, sizeof(buf));
    script.result("user passwd bob", CLI_ERR_USER_NOT_EXIST);
    script.read_keys(buf, sizeof(buf)); // line 5
    script.entered();
    script.result("bogus", CLI_ERR_NOT_FOUND);
    script.read_keys(buf, sizeof(buf)); // line 6
    script.entered();
    script.result("enable", 0);
    script.finish();
    EXPECT_EQ(script.status(), 1);
    EXPECT_EQ(script.failures(), 2u);
    EXPECT_EQ(script.report(), "exec line 1: user passwd bob: User not exist (code 10)\n"
                               "exec: 2 lines failed\n");
}

TEST(ExecScript, LinesLeftWhenTheSessionEndsFailByNumberOnly) {
    // The session logged out after line 1: line 2 might hold a password,
    // and is named by its number alone.
    exec_script script("logout\nuser add 1 eve hunter2\nlist\n");
    char buf[64];
    script.read_keys(buf, sizeof(buf));
    script.entered();
    script.result("logout", 0);
    script.finish();
    EXPECT_EQ(script.status(), 1);
    EXPECT_EQ(script.report(), "exec line 2: not run: the session had ended\n");
    EXPECT_EQ(script.report().find("hunter2"), std::string::npos);
}

TEST(ExecScript, AHandlerCodeWithoutAMessageShowsTheCode) {
    exec_script script("x\n");
    char buf[8];
    script.read_keys(buf, sizeof(buf));
    script.entered();
    script.result("x", 200);
    EXPECT_EQ(script.report(), "exec line 1: x: code 200\n");
}

} // namespace
