// Enter: the line check, the choice among candidates, verification, the
// handler call and every failure report, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/dump_lock.hpp"
#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

// Feeds whole lines to the shell and compares everything that comes back: echo, caret, message,
// bell and next prompt. The recording handler notes its arguments here, so a test can tell which
// command ran and with which words. One fixture uses the standard command tree, one a small root
// node with overlapping commands, and one a root with more commands than a lookup can return.
// Later tests call the lookup directly, put a script in place of dmesg for the log relay, and
// install a hook that hears the result of each line. Command tree, relay and hook are global, so
// setup comes before each session.
std::vector<std::string> g_calls;

// Notes one call as "(a,b)": "set port 3" is kept as "(3)", since the keywords are not passed on.
// A call without arguments would be "()".
cli_err_t record(cli_shell_t *shell, uint32_t argc, char **argv) {
    std::string call = "(";
    for (uint32_t i = 0; i < argc; ++i)
        call += (i ? "," : "") + std::string(argv[i]);
    g_calls.push_back(call + ")");
    cli_print(shell, "ran\n");
    return 0;
}
// Code 7 has a message text of its own, while 15 below has none, so the two show both forms of the
// report.
cli_err_t fail7(cli_shell_t *, uint32_t, char **) { return 7; }
cli_err_t fail15(cli_shell_t *, uint32_t, char **) { return 15; }

// 16 columns wide; the caret positions below are this width plus the offset of the rejected word.
const char *kConfig = "Valdrex(config)#";

class Dispatch : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(8, 0), 0u);
        cli_logo_set("", 0);
        g_calls.clear();
    }
    // Keys run after "enable" and "config", with their output only.
    std::string in_config(const std::string &keys) {
        // A run starts at the root prompt again, even on a session used before, so this can be
        // called several times in one test.
        std::string out = session.run("enable\rconfig\r" + keys);
        const std::string head = "Valdrex>enable\r\nValdrex#config\r\n";
        EXPECT_EQ(out.substr(0, head.size()), head);
        // Throws if the output is shorter than the expected head, so a session that never got to
        // config cannot pass unnoticed.
        return out.substr(head.size());
    }
    Session session;
};

TEST_F(Dispatch, UnknownWordAtTheRootGetsTheCaretUnderIt) {
    // The caret stands after 8 blanks, the width of "Valdrex>".
    EXPECT_EQ(session.run("foo\r"),
              "Valdrex>foo\r\n"
              "        ^\r\n"
              "  !Command not found\r\n\r\n"
              "\a" // the rejected line rings the bell
              "Valdrex>");
}

TEST_F(Dispatch, CaretColumnFollowsTheWordAndThePrompt) {
    // "5" is outside <0-1>: the longest matching prefix is two words.
    EXPECT_EQ(in_config("show error 5\r"),
              std::string(kConfig) + "show error 5\r\n" + std::string(27, ' ') +
                  "^\r\n  !Command not found\r\n\r\n\a" + kConfig);
    // The blanks count as typed: 16 for the prompt, 4 for "show" and 3 blanks make 23.
    EXPECT_EQ(in_config("show   bogus\r"),
              std::string(kConfig) + "show   bogus\r\n" + std::string(23, ' ') +
                  "^\r\n  !Command not found\r\n\r\n\a" + kConfig);
}

TEST_F(Dispatch, RunsTheCommandWithTheNonKeywordWords) {
    // Shortened keywords are accepted, and the handler gets only the "1".
    EXPECT_EQ(in_config("sh err 1\r"),
              std::string(kConfig) + "sh err 1\r\nError Show Set to 1\r\n" + kConfig);
    EXPECT_EQ(in_config("show error 0\r"),
              std::string(kConfig) + "show error 0\r\nError Show Set to 0\r\n" + kConfig);
}

TEST_F(Dispatch, IncompleteCommand) {
    // The word itself is valid, so there is no caret and no bell, only the message.
    EXPECT_EQ(in_config("show\r"),
              std::string(kConfig) + "show\r\n  !Command not complete\r\n\r\n" + kConfig);
}

TEST_F(Dispatch, EmptyLineOnlyRedrawsThePromptAndIsNotKept) {
    // "history" prints nothing: the two empty lines were not stored, and its own line is left out.
    EXPECT_EQ(session.run("\r\rhistory\r"),
              "Valdrex>\r\nValdrex>\r\nValdrex>history\r\nValdrex>");
}

TEST_F(Dispatch, LineOfBlanksIsNotCompleteAndIsKept) {
    // Unlike an empty line, blanks go through the lookup, get a report and take number 1 in the
    // history.
    EXPECT_EQ(session.run("   \rhistory\r"),
              "Valdrex>   \r\n  !Command not complete\r\n\r\n"
              "Valdrex>history\r\n  1.\t   \r\nValdrex>");
}

TEST_F(Dispatch, WithErrorDisplayOffParseErrorsAreSilent) {
    cli_shell_show_error_set(0);
    // The line check still moves to a new line; the choice prints nothing.
    EXPECT_EQ(session.run("foo\r"), "Valdrex>foo\r\n\aValdrex>");
    // "show" passes the line check and fails only at the choice, so not even a line end comes
    // before the next prompt. "show error 7" already fails the line check, which gives the line
    // end and the bell.
    EXPECT_EQ(in_config("show\rshow error 7\r"),
              std::string(kConfig) + "show" + kConfig + "show error 7\r\n\a" + kConfig);
}

class DispatchOwnNode : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_shell_ctrl_init(3), 0u);
        cli_auth_init(0);
        cli_add_root_node(0);
        // The first two arguments are the node and the privilege the command needs. "port" is also
        // the beginning of "portmap" in the next command, which sets up the ties tested below.
        cli_node_add_cmd(0, 1, record, "set port <0-7>", "Set\nPort\nNumber\n");
        cli_node_add_cmd(0, 1, record, "set portmap <0-7>", "Set\nPort map\nNumber\n");
        cli_node_add_cmd(0, 1, fail7, "ioctl", "Fails with 7");
        cli_node_add_cmd(0, 1, fail15, "odd", "Fails with 15");
        // Mixes a choice of keywords, an optional number and a free word in one syntax.
        cli_node_add_cmd(0, 1, record, "go (fast|slow) [<1-9>] NAME", "Go\nFast\nSlow\nCount\nName\n");
        cli_logo_set("", 0);
        g_calls.clear();
    }
    Session session;
};

TEST_F(DispatchOwnNode, WholeKeywordsBreakATieOnlyWhenOneIsLeft) {
    // "port" fits both commands, but it is a whole keyword only in the first, so that one wins.
    EXPECT_EQ(session.run("set port 3\r"), "Valdrex>set port 3\r\nran\r\nValdrex>");
    EXPECT_EQ(g_calls, std::vector<std::string>{"(3)"});
    EXPECT_EQ(session.run("set portmap 4\r"), "Valdrex>set portmap 4\r\nran\r\nValdrex>");
    // "por" is a whole keyword in neither, so nothing breaks the tie. The unchanged call list
    // below shows that no handler ran.
    EXPECT_EQ(session.run("set por 3\r"),
              "Valdrex>set por 3\r\n  !Ambiguous command\r\n\r\nValdrex>");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"(3)", "(4)"}));
}

TEST_F(DispatchOwnNode, AlternativesAndOptionalsReachTheHandlerAsTyped) {
    session.run("go sl 5 bob\rgo FAST 9 x\r");
    // A word from the alternatives is passed on, unlike the plain keyword "go", and stays as
    // typed: "sl" is not completed and "FAST" keeps its capitals.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"(sl,5,bob)", "(FAST,9,x)"}));
}

TEST_F(DispatchOwnNode, ChosenCommandFailingVerification) {
    // Only "go" with a word that no alternative takes: the line check
    // reports it first, under the word.
    EXPECT_EQ(session.run("go x\r"),
              "Valdrex>go x\r\n"
              "           ^\r\n  !Command not found\r\n\r\n\aValdrex>");
}

TEST_F(DispatchOwnNode, HandlerFailuresAreShownWhateverTheDisplayFlag) {
    EXPECT_EQ(session.run("ioctl\r"), "Valdrex>ioctl\r\n  !CLI ioctl error\r\n\r\nValdrex>");
    // A code without a text still gets its "!" line, so a failure is never silent.
    EXPECT_EQ(session.run("odd\r"), "Valdrex>odd\r\n  !\r\n\r\nValdrex>");
    cli_shell_show_error_set(0);
    EXPECT_EQ(session.run("ioctl\r"), "Valdrex>ioctl\r\n  !CLI ioctl error\r\n\r\nValdrex>");
}

TEST_F(DispatchOwnNode, ErrorReportingPrimitives) {
    Session s;
    cli_shell_t *shell = cli_shell_new(s.in(), s.out_stream());
    ASSERT_NE(shell, nullptr);
    // The second argument is an offset within the line, added to the prompt width: 0 gives 8
    // blanks and 3 gives 11. Code 99 has no text and prints the bare "!".
    cli_shell_show_error_mark(shell, 0);
    cli_shell_show_error_mark(shell, 3);
    cli_shell_show_cmd_error_info(shell, 13);
    cli_shell_show_cmd_error_info(shell, 99);
    EXPECT_EQ(s.out(), "        ^\r\n           ^\r\n"
                       "  !User new password and confirm password not matched\r\n\r\n"
                       "  !\r\n\r\n");
    cli_shell_delete(shell);
}

// A node holding more commands than the candidate array reports.
class DispatchHugeNode : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_shell_ctrl_init(3), 0u);
        cli_auth_init(0);
        cli_add_root_node(0);
        // All 1030 names begin with "cmd", so one "c" matches more commands than the limit of
        // 1023.
        for (int i = 0; i < 1030; ++i) {
            std::string syntax = "cmd" + std::to_string(i) + " <0-9>";
            cli_node_add_cmd(0, 1, record, syntax.c_str(), "Command\nValue\n");
        }
        cli_logo_set("", 0);
    }
    Session session;
};

TEST_F(DispatchHugeNode, AWordThatTooManyCommandsAcceptIsNotFound) {
    // The overflow is not reported as ambiguous: the lookup fails as a whole and the word counts
    // as unknown.
    EXPECT_EQ(session.run("c\r"),
              "Valdrex>c\r\n        ^\r\n  !Command not found\r\n\r\n\aValdrex>");
}

TEST_F(DispatchHugeNode, BlanksReportNotFoundFromEnterWithoutACaret) {
    // On a small node the same blanks give "Command not complete"; here the lookup fails before
    // that can be decided.
    EXPECT_EQ(session.run("  \r"), "Valdrex>  \r\n  !Command not found\r\n\r\n\aValdrex>");
}

TEST_F(DispatchHugeNode, MoreThan1023CandidatesAreNotReported) {
    cli_cmd_match_t array[CLI_MATCH_MAX];
    cli_cmd_input_info_t *all = cli_cmd_input_info_new("");
    // An arbitrary start value, so that a store by the failing call would show.
    uint32_t count = 77;
    EXPECT_EQ(cli_shell_get_match_cmds(1, 0, all, array, &count), 5u);
    EXPECT_EQ(count, 77u); // not stored
    cli_cmd_input_info_delete(all);
}

TEST(DispatchLimit, TheCandidateLimitIsExactly1023) {
    ASSERT_EQ(cli_shell_ctrl_init(2), 0u);
    cli_add_root_node(0); // three built-ins
    for (int i = 0; i < 1020; ++i)
        cli_node_add_cmd(0, 1, record, ("c" + std::to_string(i)).c_str(), "C");
    // The 1024th command, seen only from privilege 2 on. The same node thus gives exactly 1023
    // candidates at privilege 1, and one too many at privilege 2.
    cli_node_add_cmd(0, 2, record, "hidden", "Needs privilege 2");
    cli_cmd_match_t array[CLI_MATCH_MAX];
    cli_cmd_input_info_t *all = cli_cmd_input_info_new("");
    uint32_t count = 0;
    EXPECT_EQ(cli_shell_get_match_cmds(1, 0, all, array, &count), 0u);
    EXPECT_EQ(count, 1023u);
    // Candidates come in the node's order, and the last one fills slot 1022.
    EXPECT_EQ(array[1022].cmd, cli_node_get_by_id(0)->cmds.data[1022]);
    EXPECT_EQ(cli_shell_get_match_cmds(2, 0, all, array, &count), 5u);
    cli_cmd_input_info_delete(all);
}

TEST(DispatchRelay, CopiesTheKernelLogAfterEachCommandWithoutFollowingLinks) {
    // Taken before the fixed path in /tmp is first touched, and kept until the test ends.
    vx_test::DumpLock dump_lock;
    ASSERT_EQ(cli_init(3, 0), 0u);
    cli_logo_set("", 0);
    const std::string dump = "/tmp/cli_dump";
    ::unlink(dump.c_str());

    // A dmesg of our own: three messages the first time, none afterwards
    // (as "-c" clears the buffer).
    char dir_template[] = "/tmp/vx-relay-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    {
        // The inner block closes the stream before the script runs: its text must be on disk, and
        // Linux refuses to execute a file still open for writing.
        std::ofstream script(dir + "/dmesg");
        // Fails unless called with "-c". The "done" file is its memory: once it exists, later
        // calls print nothing.
        script << "#!/bin/sh\n"
                  "[ \"$1\" = -c ] || exit 1\n"
                  "if [ ! -e " << dir << "/done ]; then\n"
                  "  touch " << dir << "/done\n"
                  "  printf 'first\\nsecond\\nthird\\n'\n"
                  "fi\n";
    }
    ASSERT_EQ(::chmod((dir + "/dmesg").c_str(), 0755), 0);
    ASSERT_EQ(cli_shell_dmesg_path_set((dir + "/dmesg").c_str()), 0u);

    cli_shell_show_remote_set(1);
    Session session;
    // The messages follow "enable" only, as the script is silent by the time "config" runs. Each
    // keeps its own "\n" and gets a "\r\n" after it.
    EXPECT_EQ(session.run("enable\rconfig\r"),
              "Valdrex>enable\r\nfirst\n\r\nsecond\n\r\nthird\n\r\n"
              "Valdrex#config\r\nValdrex(config)#");
    struct stat st;
    // lstat() looks at the path itself, so a link to a regular file would not pass for one.
    ASSERT_EQ(::lstat(dump.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at the dump path is not followed: the file it points
    // to keeps its content and nothing is relayed.
    ::unlink(dump.c_str());
    ::unlink((dir + "/done").c_str());
    const std::string victim = dir + "/victim";
    { std::ofstream(victim) << "precious\n"; }
    ASSERT_EQ(::symlink(victim.c_str(), dump.c_str()), 0);
    EXPECT_EQ(session.run("enable\r"), "Valdrex>enable\r\nValdrex#");
    std::ifstream kept(victim);
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "precious\n");

    // Both settings outlive the session, so they are undone here for the tests that follow.
    cli_shell_show_remote_set(0);
    cli_shell_dmesg_path_set(nullptr);
    ::unlink(dump.c_str());
    std::error_code ignored;
    // With an error code passed in, a failed cleanup does not throw.
    std::filesystem::remove_all(dir, ignored);
}

} // namespace

namespace {

std::vector<std::string> g_outcomes;
// Keeps one entry per reported line, such as "set por 3 -> 2".
void record_outcome(cli_shell_t *, const char *line, uint32_t code) {
    g_outcomes.push_back(std::string(line) + " -> " + std::to_string(code));
}

TEST_F(DispatchOwnNode, TheResultHookHearsEveryLineAndItsOutcome) {
    cli_shell_result_hook_set(record_outcome);
    // Nine times Enter but eight outcomes: the empty line is not reported. The codes are 0 for
    // success, 2 for ambiguous, 3 for incomplete and 5 for not found, while 7 and 15 come
    // unchanged from the handlers.
    session.run("set port 3\r\rset por 3\rset\rbogus\rset port 9\rioctl\rodd\r   \r");
    cli_shell_result_hook_set(nullptr);
    // Runs with the hook removed, and must add nothing to the list.
    session.run("set port 1\r");
    EXPECT_EQ(g_outcomes, (std::vector<std::string>{"set port 3 -> 0", "set por 3 -> 2", "set -> 3",
                                                    "bogus -> 5", "set port 9 -> 5", "ioctl -> 7",
                                                    "odd -> 15", "    -> 3"}));
}

TEST(DispatchHook, SecretWordsAreMaskedBeforeTheHookSeesThem) {
    ASSERT_EQ(cli_init(3, 0), 0u);
    cli_logo_set("", 0);
    g_outcomes.clear();
    cli_shell_result_hook_set(record_outcome);
    Session session;
    session.run("enable\rconfig\ruser add 1 bob hunter2\rshow error 2\r");
    // Only the password is masked, "hunter2" becoming seven asterisks; the number and the name
    // stay readable.
    EXPECT_EQ(g_outcomes, (std::vector<std::string>{"enable -> 0", "config -> 0",
                                                    "user add 1 bob ******* -> 0",
                                                    "show error 2 -> 5"}));
}

} // namespace
