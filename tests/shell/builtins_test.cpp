// Navigation and the built-in commands.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/console_device.hpp"
#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

// Checks navigation and the built-in commands of the CLI shell by feeding keystrokes to a Session
// and comparing the text that comes back, echo and prompts included. The handler here pushes node
// 3 with the suffix "-deep", and the fixture installs it in both node 2 and node 3, so a session
// can nest as far as a test wants. Later tests skip the keystrokes: some call the terminal check
// and the reopening step on real device nodes, others drive the node stack through the C
// functions. Expected texts are exact, so a changed prompt, blank or bell breaks them.
cli_err_t enter_deep(cli_shell_t *shell, uint32_t, char **) {
    cli_enter_node(shell, 3, "-deep");
    return 0;
}
const cli_cmd_entry_t kDeep = {enter_deep, "deep", "Go deeper"};

// gtest builds a new fixture for each test, so a Session is not shared between tests; a failed
// ASSERT in SetUp also keeps the test body from running.
class Builtins : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(4, 0), 0u);
        cli_add_node(3);
        // Node 2 is where "config" leads and node 3 is where "deep" leads. With the entry in both,
        // "deep" works from config and again from its own node, one suffix more each time.
        cli_install_cmd(2, &kDeep);
        cli_install_cmd(3, &kDeep);
        cli_logo_set("", 0);
    }
    Session session;
};

// "exit" drops one level and its suffix, while "end" goes straight from config to the root: the
// last prompt is "Valdrex>", not the "Valdrex#" that one more "exit" would give.
TEST_F(Builtins, PromptChainThroughTheModes) {
    EXPECT_EQ(session.run("enable\rconfig\rdeep\rdeep\rexit\rexit\rend\r"),
              "Valdrex>enable\r\n"
              "Valdrex#config\r\n"
              "Valdrex(config)#deep\r\n"
              "Valdrex(config-deep)#deep\r\n"
              "Valdrex(config-deep-deep)#exit\r\n"
              "Valdrex(config-deep)#exit\r\n"
              "Valdrex(config)#end\r\n"
              "Valdrex>");
}

// The "list" after "end" shows that the current node changed and not just the prompt: "enable" is
// offered again, and "exit", "end" and "deep" are gone.
TEST_F(Builtins, EndFromADeepLevelGoesToTheRoot) {
    EXPECT_EQ(session.run("enable\rconfig\rdeep\rdeep\rdeep\rend\rlist\r"),
              "Valdrex>enable\r\nValdrex#config\r\nValdrex(config)#deep\r\n"
              "Valdrex(config-deep)#deep\r\nValdrex(config-deep-deep)#deep\r\n"
              "Valdrex(config-deep-deep-deep)#end\r\n"
              "Valdrex>list\r\n  history \r\n  list \r\n  logout \r\n  enable \r\n\r\n"
              "Valdrex>");
}

// A line enters the history after it has run, so the first "history" shows two entries and the
// second shows the first one as number 3.
TEST_F(Builtins, HistoryNumbersTheLinesBeforeItsOwn) {
    EXPECT_EQ(session.run("enable\rconfig\rhistory\rhistory\r"),
              "Valdrex>enable\r\nValdrex#config\r\n"
              "Valdrex(config)#history\r\n  1.\tenable \r\n  2.\tconfig \r\n"
              "Valdrex(config)#history\r\n  1.\tenable \r\n  2.\tconfig \r\n  3.\thistory \r\n"
              "Valdrex(config)#");
}

TEST_F(Builtins, ListShowsEveryCommandOfTheNode) {
    std::string out = session.run("enable\rconfig\rlist\r");
    // If the prompt is missing, find gives npos and substr throws, which gtest reports as a
    // failure. "deep" comes last in the list because SetUp installs it after the built-ins.
    EXPECT_EQ(out.substr(out.find("Valdrex(config)#list")),
              "Valdrex(config)#list\r\n"
              "  exit \r\n  end \r\n  history \r\n  list \r\n  logout \r\n"
              "  user add <1-3> NAME PASSWORD \r\n  user del NAME \r\n  user passwd NAME \r\n"
              "  user debug <0-0xffffffff> <0-0xffffffff> \r\n"
              "  show error <0-1> \r\n  ssh-debug OPERATION \r\n  deep \r\n\r\n"
              "Valdrex(config)#");
}

TEST_F(Builtins, LogoutEndsTheSession) {
    // The keys after "logout" are neither echoed nor run, and no further prompt is printed.
    EXPECT_EQ(session.run("enable\rlogout\rlist\r"), "Valdrex>enable\r\nValdrex#logout\r\n");
}

TEST_F(Builtins, ShowErrorSwitchesTheDisplay) {
    std::string out = session.run("enable\rconfig\rshow error 0\rfoo\rshow error 1\rfoo\r");
    // With the display off, an unknown command leaves just a bell before the next prompt.
    EXPECT_NE(out.find("Error Show Set to 0\r\nValdrex(config)#foo\r\n\aValdrex(config)#"),
              std::string::npos);
    // The 16 blanks are the width of "Valdrex(config)#" (7 + 8 + 1), which puts the caret under
    // the "f" of "foo".
    EXPECT_NE(out.find("Error Show Set to 1\r\nValdrex(config)#foo\r\n" + std::string(16, ' ') +
                       "^\r\n  !Command not found\r\n"),
              std::string::npos);
}

TEST_F(Builtins, NodeAddedTwiceHasItsBuiltinsTwiceAndThemAmbiguous) {
    // SetUp has already added node 3, so "exit" now matches two entries there. Getting in still
    // works because the "deep" typed at config comes from node 2.
    cli_add_node(3);
    EXPECT_EQ(session.run("enable\rconfig\rdeep\rexit\r"),
              "Valdrex>enable\r\nValdrex#config\r\nValdrex(config)#deep\r\n"
              "Valdrex(config-deep)#exit\r\n  !Ambiguous command\r\n\r\nValdrex(config-deep)#");
}

TEST_F(Builtins, SshDebugLeavesEverythingAloneWhenThePathIsNoConsole) {
    // A path that cannot be opened, and a regular file, which is no
    // terminal: the console and the relay stay as they were; the file is
    // refused with the reason.
    char file[] = "/tmp/vx-ssh-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::string keys = "enable\rconfig\rssh-debug /nonexistent/tty\rssh-debug OFF\rssh-debug " +
                       std::string(file) + "\r";
    // The first two commands print nothing at all, so each is followed directly by the next
    // prompt; the regular file alone gets a message and an error.
    EXPECT_EQ(session.run(keys), "Valdrex>enable\r\nValdrex#config\r\n"
                                 "Valdrex(config)#ssh-debug /nonexistent/tty\r\n"
                                 "Valdrex(config)#ssh-debug OFF\r\n"
                                 "Valdrex(config)#ssh-debug " +
                                     std::string(file) + "\r\n" + file +
                                     " is not a terminal device: the console stays where it "
                                     "is\r\n  !Invalid parameter\r\n\r\nValdrex(config)#");
    ::unlink(file);
}

// "ssh-debug" used to open any path for writing before it looked at what it
// was: a device with an effect on open (a watchdog) was armed.  Now only a
// terminal is opened; inotify sees every open of the files below.
TEST_F(Builtins, SshDebugOpensNothingButATerminal) {
    char dir[] = "/tmp/vx-ssh-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/file";
    const std::string fifo = std::string(dir) + "/fifo";
    // One assertion covers both calls: a failed open returns -1, and closing -1 fails too.
    ASSERT_EQ(::close(::open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open without a writer. It stays open until the loop is over, so
    // a mistaken open for writing would succeed and be noticed instead of waiting for a reader.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // a FIFO with a reader opens
    ASSERT_GE(reader, 0);
    std::vector<std::string> paths{file, fifo};
    // A character device that is no terminal: a node of our own for the null
    // device, since every process around opens /dev/null itself.  Making one
    // needs root; without it the device case is left to TerminalDevice.
    const std::string device = std::string(dir) + "/null";
    struct stat null_st {};
    if (::stat("/dev/null", &null_st) == 0 &&
        ::mknod(device.c_str(), S_IFCHR | 0600, null_st.st_rdev) == 0) {
        paths.push_back(device);
    }
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // Each path gets its own inotify instance, so an event from one cannot be blamed on the
        // next. IN_NONBLOCK makes the read below fail on an empty queue instead of blocking.
        int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The watch starts after the files were created, so the opens made during the setup are
        // not counted.
        ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
        std::string out = session.run("enable\rconfig\rssh-debug " + path + "\r");
        EXPECT_NE(out.find(path + " is not a terminal device: the console stays where it is\r\n"
                                  "  !Invalid parameter\r\n"),
                  std::string::npos)
            << out;
        char events[4096];
        // A negative result means that no event was queued; an open would have made the read
        // return at least one event.
        EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "the path was opened";
        ::close(watch);
    }
    ::close(reader);
    ::unlink(device.c_str());
    ::unlink(fifo.c_str());
    ::unlink(file.c_str());
    ::rmdir(dir);
}

TEST(TerminalDevice, TerminalsAndOnlyThem) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(slave, &st), 0);
    EXPECT_TRUE(cli::detail::terminal_device(st)) << "a pseudo-terminal";
    ::close(slave);
    ::close(master);
    for (const char *path : {"/dev/tty", "/dev/console"}) {
        // Either device may be absent, for example in a container, and is then skipped.
        if (::stat(path, &st) == 0 && S_ISCHR(st.st_mode)) {
            EXPECT_TRUE(cli::detail::terminal_device(st)) << path;
        }
    }
    for (const char *path : {"/dev/null", "/dev/zero", "/tmp", "/proc/self/status"}) {
        ASSERT_EQ(::stat(path, &st), 0) << path;
        EXPECT_FALSE(cli::detail::terminal_device(st)) << path;
    }
}

// A terminal its user may write but not read (a session's pseudo-terminal
// at mode 0620 seen by someone of its group, here 0220 for its owner) takes
// the console: "ssh-debug" opens it for writing only.  Root reads anything,
// so the open runs in a child that is an ordinary user.
TEST(TerminalDevice, AWriteOnlyTerminalIsOpenedForWritingOnly) {
    int master = -1;
    int slave = -1;
    char name[64];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root) {
        // The child will run as this user, so it must own the terminal for the owner bits of the
        // mode to apply to it.
        ASSERT_EQ(::chown(name, kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(name, 0220), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: groups and group id go first, because after setuid the process no
        // longer has the right to change them. The child reports through _exit codes, which avoids
        // running the parent's exit handlers and flushing its copied buffers.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                     ::setuid(kNobody) != 0))
            ::_exit(10);
        if (::open(name, O_RDONLY | O_NOCTTY) >= 0)
            ::_exit(11); // readable after all: the case is not made
        // O_PATH needs no read or write permission on the file itself and does not open the
        // device, yet fstat works on the result.
        const int probe = ::open(name, O_PATH | O_CLOEXEC);
        struct stat st {};
        if (probe < 0 || ::fstat(probe, &st) != 0 || !cli::detail::terminal_device(st))
            ::_exit(12);
        const int fd = cli::detail::reopen_checked(probe, name, st);
        if (fd < 0)
            ::_exit(13);
        ::_exit((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no ordinary user, 11: readable, 12: no terminal, "
                                         "13: refused, 14: not write-only";
    ::close(slave);
    ::close(master);
}

TEST(NodeStack, TwentyLevelsAndNoMore) {
    ASSERT_EQ(cli_init(3, 0), 0u);
    Session s;
    cli_shell_t *shell = cli_shell_new(s.in(), s.out_stream());
    ASSERT_NE(shell, nullptr);
    // At the root there is nothing to leave: the call returns 5 and the prompt stays.
    EXPECT_EQ(cli_exit_node(shell), 5u);
    EXPECT_STREQ(shell->prompt, "Valdrex>");
    // The root is level 0, so 19 entries fill the twenty levels. The next one must return 5 and
    // leave depth and prompt as they were.
    for (int i = 1; i <= 19; ++i)
        ASSERT_EQ(cli_enter_node(shell, 2, "-%d", i), 0u) << i;
    std::string prompt19 = shell->prompt;
    EXPECT_EQ(cli_enter_node(shell, 2, "-x"), 5u);
    EXPECT_EQ(shell->depth, 19u);
    EXPECT_EQ(shell->prompt, prompt19);
    EXPECT_EQ(prompt19, "Valdrex(-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16-17-18-19)#");
    cli_node_end(shell, 0, nullptr);
    EXPECT_EQ(shell->depth, 0u);
    EXPECT_STREQ(shell->prompt, "Valdrex>");
    // Going back to the root must also clear the prompt text stored for each level above it.
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ(shell->node_prompt[i], nullptr);
    cli_shell_delete(shell);
}

// A format that begins with "-" appends to the parent's text; another format replaces it. So "%s"
// with "-y" gives "-y" and not "-x-y", while "-%s" with "z" then gives "-y-z".
TEST(NodeStack, TheDashRuleLooksAtTheFormat) {
    ASSERT_EQ(cli_init(3, 0), 0u);
    Session s;
    cli_shell_t *shell = cli_shell_new(s.in(), s.out_stream());
    EXPECT_EQ(cli_enter_node(shell, 1, "-x"), 0u);
    EXPECT_STREQ(shell->node_prompt[1], "-x");
    EXPECT_STREQ(shell->prompt, "Valdrex(-x)#");
    EXPECT_EQ(cli_enter_node(shell, 2, "%s", "-y"), 0u);
    EXPECT_STREQ(shell->node_prompt[2], "-y"); // the parent's text is not looked at
    EXPECT_EQ(cli_enter_node(shell, 2, "-%s", "z"), 0u);
    EXPECT_STREQ(shell->node_prompt[3], "-y-z");
    EXPECT_EQ(shell->node_id[3], 2u);
    EXPECT_EQ(cli_enter_node(shell, 2, "%s", ""), 0u);
    EXPECT_STREQ(shell->prompt, "Valdrex#");

    // The complaints about null arguments go to the process's standard output, not to the session,
    // so they are captured there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_enter_node(nullptr, 1, "x"), 3u);
    EXPECT_EQ(cli_enter_node(shell, 1, nullptr), 3u);
    EXPECT_EQ(cli_exit_node(nullptr), 3u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cli_enter_node() _"), std::string::npos);
    EXPECT_NE(out.find("cli_exit_node() _"), std::string::npos);
    cli_shell_delete(shell);
}

// Node 4 takes the place of the usual root: "list" offers no "enable", and "exit" is unknown
// there, with the caret 8 blanks in, the width of "Valdrex>".
TEST(NodeStack, RootNodeBuiltinsAndItsRecordedId) {
    ASSERT_EQ(cli_shell_ctrl_init(5), 0u);
    cli_auth_init(0);
    cli_add_root_node(4);
    cli_logo_set("", 0);
    Session s;
    EXPECT_EQ(s.run("list\rexit\r"),
              "Valdrex>list\r\n  history \r\n  list \r\n  logout \r\n\r\n"
              "Valdrex>exit\r\n        ^\r\n  !Command not found\r\n\r\n\aValdrex>");
}

} // namespace
