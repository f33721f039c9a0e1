// The session: prompts, settings, context slots, the idle timer and the
// main loop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

// Drives the shell library through its C calls and checks exact terminal text, the fields of the
// shell struct and the timer calls it makes. Whole sessions go through session.run() or
// cli_main(); other tests make a shell on the session's streams with cli_shell_new(), work on it
// directly and delete it. The timer tests install fake_start and fake_stop, which write to the
// global g_log. Nothing here resets g_log, and each of these tests expects 101 as its first
// handle, so each must start with g_log untouched, as in a process of its own.
class ShellTest : public testing::Test {
  protected:
    void SetUp() override {
        // The second argument 0 leaves the login off, so a session starts at its prompt without
        // asking for a name.
        ASSERT_EQ(cli_init(3, 0), 0u);
        // A logo of length 0 prints nothing, so the expected outputs can begin at the prompt.
        cli_logo_set("", 0);
    }
    Session session;
};

// The prompt is built when the shell is made: the shell made before the name was set keeps
// "Valdrex>", and only the one made after it shows "olt>".
TEST_F(ShellTest, HostNameIsCopiedWhenASessionStarts) {
    cli_shell_t *before = cli_shell_new(session.in(), session.out_stream());
    cli_hostname_set("olt", 3);
    cli_shell_t *after = cli_shell_new(session.in(), session.out_stream());
    EXPECT_STREQ(before->prompt, "Valdrex>");
    EXPECT_STREQ(after->prompt, "olt>");
    // The length decides, not the end of the string: 6 of the 7 characters of "switch1" are taken,
    // which gives "switch>".
    cli_hostname_set("switch1", 6);
    cli_shell_t *cut = cli_shell_new(session.in(), session.out_stream());
    EXPECT_STREQ(cut->prompt, "switch>");
    cli_shell_delete(before);
    cli_shell_delete(after);
    cli_shell_delete(cut);
}

TEST_F(ShellTest, PromptRules) {
    cli_shell_t *shell = cli_shell_new(session.in(), session.out_stream());
    cli_set_prompt(shell, "");
    EXPECT_STREQ(shell->prompt, "Valdrex>");
    cli_set_prompt(shell, "config");
    EXPECT_STREQ(shell->prompt, "Valdrex(config)#");
    cli_set_prompt(shell, "config-aal");
    EXPECT_STREQ(shell->prompt, "Valdrex(config-aal)#");
    // Depth and node prompt are set by hand, as if a node had been entered. The same call that
    // gave "Valdrex>" at depth 0 must now give "Valdrex#".
    shell->depth = 1;
    shell->node_prompt[1] = cli_strdup("");
    cli_set_prompt(shell, "");
    EXPECT_STREQ(shell->prompt, "Valdrex#");
    testing::internal::CaptureStdout();
    // A null text or a null shell is reported on stdout and changes nothing: the prompt checked
    // below is still the one from before.
    cli_set_prompt(shell, nullptr);
    cli_set_prompt(nullptr, "x");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cli_set_prompt() _"), std::string::npos);
    EXPECT_STREQ(shell->prompt, "Valdrex#");
    cli_shell_delete(shell);
}

TEST_F(ShellTest, LongHostNameIsCutOnlyByLaterPrompts) {
    std::string name(300, 'h');
    cli_hostname_set(name.c_str(), 300);
    cli_shell_t *shell = cli_shell_new(session.in(), session.out_stream());
    // 300 characters of name and the ">" make 301: the first prompt is not cut. Prompts built
    // later, on entering or leaving a node, stop at 255 characters.
    EXPECT_EQ(std::strlen(shell->prompt), 301u);
    cli_enter_node(shell, 1, "%s", "");
    EXPECT_EQ(std::strlen(shell->prompt), 255u);
    cli_exit_node(shell);
    EXPECT_EQ(std::strlen(shell->prompt), 255u);
    cli_shell_delete(shell);
}

TEST_F(ShellTest, ContextSlots) {
    cli_shell_t *shell = cli_shell_new(session.in(), session.out_stream());
    // Slots 0 to 7 exist and read 0xFFFFFFFF until they are set. The same value answers a bad
    // index or a null shell, so a caller cannot tell these cases apart by the value alone.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(cli_context_get(shell, i), 0xFFFFFFFFu);
    EXPECT_EQ(cli_context_set(shell, 7, 42), 0u);
    EXPECT_EQ(cli_context_get(shell, 7), 42u);
    testing::internal::CaptureStdout();
    // Index 8 is the first one out of range: the set is refused with code 3 and the get falls back
    // to 0xFFFFFFFF.
    EXPECT_EQ(cli_context_set(shell, 8, 1), 3u);
    EXPECT_EQ(cli_context_get(shell, 8), 0xFFFFFFFFu);
    EXPECT_EQ(cli_context_get(nullptr, 0), 0xFFFFFFFFu);
    EXPECT_EQ(cli_get_user_pri(nullptr), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cli_context_set() _"), std::string::npos);
    EXPECT_NE(out.find("cli_context_get() _"), std::string::npos);
    EXPECT_NE(out.find("cli_get_user_pri() _"), std::string::npos);
    cli_shell_set_user_pri(shell, 3);
    EXPECT_EQ(cli_get_user_pri(shell), 3);
    cli_shell_delete(shell);
}

TEST_F(ShellTest, BannerAndLogo) {
    cli_logo_set(nullptr, 0); // back to the built-in banner
    std::string out = session.run("");
    EXPECT_GT(out.size(), 40u);
    // The last 12 characters are two line ends (4) and "Valdrex>" (8): the banner is followed by
    // an empty line and then the prompt.
    EXPECT_EQ(out.substr(out.size() - 12), "\r\n\r\nValdrex>");
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n') {
            EXPECT_EQ(out[i - 1], '\r') << "bare line feed at " << i;
        }
    }
    // Length 9 covers "Welcome" and its CR LF, so "board" must not appear.
    cli_logo_set("Welcome\r\nboard\r\n", 9);
    EXPECT_EQ(session.run(""), "Welcome\r\nValdrex>");
}

TEST_F(ShellTest, MainReturnsAfterOneSessionUnlessConsoleExitIsDisabled) {
    // Default: one session, whatever the flag.
    EXPECT_EQ(session.run("logout\rlogout\r", 0), "Valdrex>logout\r\n");
    cli_console_exit_disable();
    // With the console exit disabled, a flag of 1 still gives a single session; the second
    // "logout" stays unread. Only a flag of 0 loops.
    EXPECT_EQ(session.run("logout\rlogout\r", 1), "Valdrex>logout\r\n");
    // Disabled: a new session after each one, until the input ends.
    cli_logo_set("[banner]", 8);
    // Two logouts give three banners: each logout starts another session, and the third one finds
    // the input at its end right after its prompt.
    EXPECT_EQ(session.run("logout\rlogout\r", 0),
              "[banner]Valdrex>logout\r\n[banner]Valdrex>logout\r\n[banner]Valdrex>");
}

// Host timer callbacks that record what the library asks for.
struct TimerLog {
    // Guards every field below, since the session thread records calls while the test thread waits
    // for them and reads them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> calls;
    cli_timeout_fn timeout = nullptr;
    cli_shell_t *shell = nullptr;
    // Raised before use, so the first handle is 101 and none is 0, the value a shell holds when it
    // has no timer.
    uint64_t next = 100;

    void add(const std::string &call) {
        std::lock_guard<std::mutex> lock(m);
        calls.push_back(call);
        cv.notify_all();
    }
    // Copies both values under one lock, so that the callback and the shell come from the same
    // start.
    std::pair<cli_timeout_fn, cli_shell_t *> fired_by() {
        std::lock_guard<std::mutex> lock(m);
        return {timeout, shell};
    }
    // Waits until n calls have been recorded in total, not n further ones, for at most 10 seconds.
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; }));
    }
};
TimerLog g_log;

// Takes the lock itself instead of calling add(): the mutex is not recursive, and the callback,
// shell, handle and log entry have to change together.
uint64_t fake_start(uint32_t idle, cli_shell_t *shell, cli_timeout_fn fn) {
    std::lock_guard<std::mutex> lock(g_log.m);
    g_log.timeout = fn;
    g_log.shell = shell;
    uint64_t handle = ++g_log.next;
    g_log.calls.push_back("start " + std::to_string(idle) + " -> " + std::to_string(handle));
    g_log.cv.notify_all();
    return handle;
}

uint32_t fake_stop(uint64_t handle) {
    g_log.add("stop " + std::to_string(handle));
    return 0;
}

TEST_F(ShellTest, TimerCallbacksAroundEveryEnterAndNothingAfterTheTimeout) {
    cli_session_timer_set(fake_start, fake_stop);
    int fds[2];
    // A pipe stays open between writes, so the session blocks for its next key instead of meeting
    // the end of the input.
    ASSERT_EQ(::pipe(fds), 0);
    FILE *in = ::fdopen(fds[0], "r");
    std::thread session_thread([&] { cli_main(1, in, session.out_stream()); });

    g_log.wait_for(1);
    // The callback and the shell are read under the log's lock: the session
    // thread writes them at every start (ThreadSanitizer reported the
    // unlocked read, on one or two cores).
    EXPECT_EQ(g_log.fired_by().first, &cli_session_timeout);
    ASSERT_EQ(::write(fds[1], "enable\r", 7), 7);
    // Three calls by now: the first start, then the stop and the start caused by the Enter. The
    // empty line adds two more, hence 5 below.
    g_log.wait_for(3);
    ASSERT_EQ(::write(fds[1], "\r", 1), 1); // an empty line restarts the timer too
    g_log.wait_for(5);
    // Wait until the session is back waiting for a key.
    for (int i = 0; i < 1000 && session.out() != "Valdrex>enable\r\nValdrex#\r\nValdrex#"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The host's timer fires.
    const auto [timeout, shell] = g_log.fired_by();
    // Called on the test's thread while the session thread is blocked in its read, as a host's
    // timer would do it.
    timeout(shell);
    // The key that ends the pending read is dropped; the line is never run.
    ASSERT_EQ(::write(fds[1], "logout\r", 7), 7);
    // After the join no other thread touches the log, so the checks below read it without the
    // lock.
    session_thread.join();
    ::close(fds[1]);
    std::fclose(in);

    // There is no "stop 103": a timer that has fired is not stopped again when its session ends.
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"start 300000 -> 101", "stop 101",
                                                     "start 300000 -> 102", "stop 102",
                                                     "start 300000 -> 103"}));
    EXPECT_EQ(session.out(), "Valdrex>enable\r\nValdrex#\r\nValdrex#"
                             "Session timeout, please login again\r\n");
}

TEST_F(ShellTest, StopAtTheEndOfASessionThatDidNotTimeOut) {
    cli_session_timer_set(fake_start, fake_stop);
    // A null shell sets the idle time for sessions still to come; the one run next starts its
    // timer with 1234.
    cli_session_idle_time_set(nullptr, 1234);
    session.run("logout\r");
    // The Enter after "logout" replaces timer 101 by 102 before the command ends the session, and
    // the end then stops 102.
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"start 1234 -> 101", "stop 101",
                                                     "start 1234 -> 102", "stop 102"}));
}

TEST_F(ShellTest, IdleTimeSetRestartsTheGivenShellsTimer) {
    cli_session_timer_set(fake_start, fake_stop);
    cli_shell_t *shell = cli_shell_new(session.in(), session.out_stream());
    cli_session_idle_time_set(shell, 50);
    // This shell never ran, so its timer field is still 0, and the restart passes that 0 to the
    // stop callback. A host's stop function must accept it.
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"stop 0", "start 50 -> 101"}));
    cli_session_timeout(shell);
    EXPECT_EQ(shell->timed_out, 1);
    EXPECT_EQ(shell->timer, 0u);
    EXPECT_EQ(shell->state, CLI_STATE_EXIT);
    EXPECT_EQ(shell->rl->closed, 1);
    cli_session_idle_time_set(shell, 60); // nothing after the timeout
    // Still the two calls from before: neither the timeout nor the new idle time reached the
    // callbacks.
    EXPECT_EQ(g_log.calls.size(), 2u);
    EXPECT_EQ(session.out(), "Session timeout, please login again\r\n");
    cli_shell_delete(shell);
}

TEST_F(ShellTest, WithoutCallbacksNothingTimesOut) {
    EXPECT_EQ(session.run("enable\r"), "Valdrex>enable\r\nValdrex#");
    EXPECT_TRUE(g_log.calls.empty());
}

TEST_F(ShellTest, EndOfInputEndsTheLoopAndEveryLineReachesTheHistory) {
    cli_shell_t *shell = cli_shell_new(session.in(), session.out_stream());
    shell->state = CLI_STATE_RUNNING;
    cli_loop(shell);
    EXPECT_EQ(shell->rl->closed, 1);
    // Input that ends without any key adds no line to the history.
    EXPECT_EQ(shell->rl->history->item_num, 0u);
    cli_shell_delete(shell);

    Session typed("enable\r\x03");
    shell = cli_shell_new(typed.in(), typed.out_stream());
    shell->state = CLI_STATE_RUNNING;
    cli_loop(shell);
    // Ctrl-C leaves an empty line, which is kept like any other.
    ASSERT_EQ(shell->rl->history->item_num, 2u);
    EXPECT_STREQ(shell->rl->history->ring[0]->line, "enable");
    EXPECT_STREQ(shell->rl->history->ring[1]->line, "");
    cli_shell_delete(shell);
}

// A session whose terminal output fails (a client that went away, a
// closed pipe) ends at once: the command that was running finishes with
// its output lost, and nothing typed after it is run.
int g_runs = 0;
// The client's end of the socket pair, or -1 once it is closed, so that a second run of the
// command would not close the descriptor again.
int g_peer = -1;
cli_err_t run_and_hang_up(cli_shell_t *shell, uint32_t, char **) {
    ++g_runs;
    if (g_peer >= 0) {
        ::close(g_peer); // the client goes, in the middle of the command
        g_peer = -1;
    }
    // Printing goes on after the peer has gone; the command must still return normally although
    // its output is lost.
    for (int i = 0; i < 3; ++i)
        cli_print(shell, "line %d\n", i);
    return 0;
}

TEST_F(ShellTest, ASessionWhoseOutputFailsEndsAndRunsNothingMore) {
    struct sigaction ignore {};
    struct sigaction saved {};
    // Writing to a closed socket raises SIGPIPE, which by default kills the process. Ignored, the
    // write fails with an error that the library can notice. The saved action is put back at the
    // end.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
    cli_node_add_cmd(0, 1, run_and_hang_up, "hang", "Hang up");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    FILE *out = ::fdopen(fds[0], "w");
    ASSERT_NE(out, nullptr);
    // Unbuffered, so a failed write shows at the print itself and not at some later flush.
    std::setbuf(out, nullptr);
    g_peer = fds[1];
    g_runs = 0;
    // Three commands are typed ahead; the count of 1 below proves that the last two were dropped.
    Session keys("hang\rhang\rhang\r");
    cli_main(1, keys.in(), out);
    EXPECT_EQ(g_runs, 1);
    std::fclose(out);
    ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(ShellNull, AssertionMessages) {
    testing::internal::CaptureStdout();
    cli_shell_delete(nullptr);
    cli_loop(nullptr);
    cli_echo_enable(nullptr, 1);
    cli_session_timeout_restart(nullptr);
    cli_session_timeout(nullptr);
    cli_shell_set_user_pri(nullptr, 1);
    char buf[4];
    EXPECT_EQ(cli_get_input(nullptr, "x", buf, 3), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    // The "() _" after the name keeps the check for cli_session_timeout from being met by the
    // message of cli_session_timeout_restart.
    for (const char *func : {"cli_shell_delete", "cli_loop", "cli_echo_enable",
                             "cli_session_timeout_restart", "cli_session_timeout",
                             "cli_shell_set_user_pri", "cli_get_input"})
        EXPECT_NE(out.find(std::string(func) + "() _"), std::string::npos) << func;
}

} // namespace
