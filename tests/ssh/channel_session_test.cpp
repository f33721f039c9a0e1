// A library session on a channel: the bytes in, the bytes out, how it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <string>
#include <thread>

#include "ssh/channel_session.hpp"
#include "support/fake_port.hpp"
#include "vx-cli/cli.h"

namespace {

using namespace std::chrono_literals;
using cli::ssh::channel_session;
using vx_test::FakePort;

// Runs ChannelSession against a FakePort that hands over scripted chunks of input and collects
// what is sent, then compares the bytes, the exit status and the report. The fixture's shell() and
// exec() build the two kinds of setup, typed input and a command text. Tests that must act while
// the session waits run it on a second thread, poll the sent bytes for a prompt or a result, act,
// and join before the final checks.
cli_err_t show_size(cli_shell_t *shell, uint32_t, char **) noexcept {
    uint16_t cols = 0;
    uint16_t rows = 0;
    uint32_t rc = cli_shell_term_size_get(shell, &cols, &rows);
    cli_print(shell, "size %ux%u (%u)\n", unsigned{cols}, unsigned{rows}, rc);
    return 0;
}
const cli_cmd_entry_t show_size_cmd = {show_size, "size", "Terminal size\n"};

class ChannelSessionTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(3, 1), 0u); // the login is on: a channel session skips it
        cli_install_cmd(0, &show_size_cmd);
        // Typed sessions print these 4 bytes first; the exec tests expect output that starts at
        // the prompt, without the logo.
        cli_logo_set("hi\r\n", 4);
    }

    static channel_session::setup shell(uint8_t privilege = CLI_PRI_HIGHEST) {
        channel_session::setup setup;
        setup.privilege = privilege;
        return setup;
    }
    static channel_session::setup exec(std::string command) {
        channel_session::setup setup = shell();
        setup.command = std::move(command);
        return setup;
    }
};

// Scripts and terminals send CR, LF or CR LF for Enter: each is one Enter,
// also when a CR LF is split between two packets.
TEST_F(ChannelSessionTest, EveryLineEndIsOneEnter) {
    FakePort port({"enable\n", "config\r\n", "exit\r", "\nexit\r", "\r", "logout\n"});
    channel_session session(port, shell());
    session.run();
    EXPECT_EQ(port.sent(), "hi\r\nValdrex>enable\r\nValdrex#config\r\nValdrex(config)#exit\r\n"
                           "Valdrex#exit\r\nValdrex>\r\nValdrex>logout\r\n");
    EXPECT_EQ(session.exit_status(), 0);
    EXPECT_EQ(session.report(), "");
}

TEST_F(ChannelSessionTest, OutputGoesOutWholeAndInOrderThroughASmallWindow) {
    FakePort wide({"enable\rconfig\rlist\r"});
    channel_session a(wide, shell());
    a.run();
    FakePort narrow({"enable\rconfig\rlist\r"});
    narrow.set_window_per_pump(7);
    channel_session b(narrow, shell());
    b.run();
    EXPECT_GT(wide.sent().size(), 200u);
    EXPECT_EQ(narrow.sent(), wide.sent());
    EXPECT_GE(narrow.pumps() + 1, wide.sent().size() / 7);
}

// A line that comes in one packet (pasted, or sent whole by a program) is
// echoed in one send, not one a key; its command's output and the prompt
// go out as they are written, and keys typed one at a time (a packet per
// wait) are answered at once.  The bytes are the same either way.
TEST_F(ChannelSessionTest, KeysThatComeTogetherAreAnsweredTogether) {
    FakePort together({"size\r", "enable\r", "logout\r"});
    channel_session a(together, shell());
    a.run();
    FakePort apart({"s", "i", "z", "e", "\r", "e", "n", "a", "b", "l", "e", "\r", "logout\r"});
    apart.set_chunk_per_pump(true);
    channel_session b(apart, shell());
    b.run();
    EXPECT_EQ(together.sent(), "hi\r\nValdrex>size\r\nsize 0x0 (0)\r\nValdrex>enable\r\n"
                               "Valdrex#logout\r\n");
    EXPECT_EQ(apart.sent(), together.sent());
    // The echo goes out with the prompt before it, at Enter.
    const auto ends_with = [](const std::vector<std::string> &sends, const std::string &tail) {
        return std::any_of(sends.begin(), sends.end(), [&](const std::string &s) {
            return s.size() >= tail.size() &&
                   s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
        });
    };
    const std::vector<std::string> sends = together.sends();
    EXPECT_TRUE(ends_with(sends, "Valdrex>size"));
    EXPECT_TRUE(ends_with(sends, "Valdrex>enable"));
    EXPECT_TRUE(std::none_of(sends.begin(), sends.end(),
                             [](const std::string &s) { return s.size() == 1; }));
    const std::vector<std::string> one_by_one = apart.sends();
    for (const char *key : {"i", "z", "n", "a", "b", "l"})
        EXPECT_NE(std::find(one_by_one.begin(), one_by_one.end(), key), one_by_one.end()) << key;
}

// Lines pasted with CR LF: the line feed that ends each one yields no key,
// and the session goes on with the bytes at hand instead of waiting for
// the client's next packet.
TEST_F(ChannelSessionTest, BytesAtHandAreReadWithoutWaitingForTheClient) {
    FakePort port({"enable\r\nconfig\r\nexit\r\nlogout\r\n"});
    channel_session session(port, shell());
    session.run();
    EXPECT_EQ(port.sent(), "hi\r\nValdrex>enable\r\nValdrex#config\r\nValdrex(config)#exit\r\n"
                           "Valdrex#logout\r\n");
    EXPECT_EQ(port.pumps(), 0u);
}

TEST_F(ChannelSessionTest, ExecTypesTheTextAndTellsTheFailures) {
    FakePort port({"input of the client is not read\r"});
    channel_session session(port, exec("enable\nbogus\nconfig\n"));
    session.run();
    EXPECT_EQ(port.sent(), "Valdrex>enable\r\nValdrex#bogus\r\n        ^\r\n  !Command not found\r\n"
                           "\r\n\aValdrex#config\r\nValdrex(config)#\r\n");
    EXPECT_EQ(session.exit_status(), 1);
    EXPECT_EQ(session.report(), "exec line 2: bogus: Command not found (code 5)\n");

    FakePort ok;
    channel_session fine(ok, exec("enable\nconfig"));
    fine.run();
    EXPECT_EQ(fine.exit_status(), 0);
    EXPECT_EQ(ok.sent(), "Valdrex>enable\r\nValdrex#config\r\nValdrex(config)#\r\n");
}

// Used to run "enable", the text before the NUL, and exit 0.
TEST_F(ChannelSessionTest, ExecHoldingANulStartsNoSession) {
    FakePort port;
    channel_session session(port, exec(std::string("enable\0config", 13)));
    session.run();
    EXPECT_EQ(port.sent(), "");
    EXPECT_EQ(session.exit_status(), 1);
    EXPECT_EQ(session.report(), "exec: not run: the command holds a NUL character\n");
}

// The output used to echo each line as typed: a failing "user add" showed
// its password in the clear on standard output, while the report on
// standard error masked it.
TEST_F(ChannelSessionTest, ExecOutputMasksSecretWordsAsTheHistoryDoes) {
    ASSERT_EQ(cli_user_add(CLI_PRI_NORMAL, "op", "pw-op"), 0u);
    FakePort port;
    port.set_window_per_pump(5); // the echo goes out in pieces
    channel_session session(port, exec("enable\nconfig\nuser add 1 op pw-secret-1\n"
                                      "user add 2 kim pw-secret-2\nuser del kim\n"));
    session.run();
    EXPECT_EQ(port.sent().find("pw-secret"), std::string::npos) << port.sent();
    EXPECT_NE(port.sent().find("Valdrex(config)#user add 1 op ***********\r\n"), std::string::npos)
        << port.sent();
    EXPECT_NE(port.sent().find("Valdrex(config)#user add 2 kim ***********\r\n"
                               "Valdrex(config)#user del kim\r\n"),
              std::string::npos)
        << port.sent();
    EXPECT_EQ(session.exit_status(), 1);
    EXPECT_EQ(session.report().find("pw-secret"), std::string::npos);
}

TEST_F(ChannelSessionTest, ExecRunsAtTheGivenPrivilege) {
    FakePort port;
    channel_session session(port, [] {
        channel_session::setup setup = exec("enable\nconfig\nuser add 1 eve pw-eve\n");
        setup.privilege = CLI_PRI_ADMIN;
        return setup;
    }());
    session.run();
    EXPECT_EQ(session.exit_status(), 1);
    EXPECT_EQ(cli_user_exist("eve"), 0u);
    EXPECT_EQ(session.report().rfind("exec line 3: user add 1 eve ", 0), 0u) << session.report();
    EXPECT_NE(session.report().find(": Command not found (code 5)\n"), std::string::npos);
}

TEST_F(ChannelSessionTest, TerminalSizeFromThePtyAndItsChanges) {
    FakePort port({"size\r"});
    port.set_eof_after_chunks(false);
    port.set_real_waits(true);
    channel_session::setup setup = shell();
    setup.cols = 100;
    setup.rows = 30;
    channel_session session(port, setup);
    std::thread runner([&] { session.run(); });
    // resize() comes from the connection's callbacks on the session's
    // thread; here the session only waits, so the test may call it.
    for (int i = 0; i < 200 && port.sent().find("size 100x30 (0)") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    session.resize(132, 43);
    port.add_chunk("size\rlogout\r");
    port.set_eof_after_chunks(true);
    runner.join();
    EXPECT_NE(port.sent().find("size\r\nsize 100x30 (0)\r\n"), std::string::npos) << port.sent();
    EXPECT_NE(port.sent().find("size\r\nsize 132x43 (0)\r\n"), std::string::npos) << port.sent();
}

TEST_F(ChannelSessionTest, ClientThatTakesNoOutputLosesTheSession) {
    FakePort port({"list\r", "list\r"});
    port.set_window_per_pump(0);
    port.set_eof_after_chunks(false);
    channel_session::setup setup = shell();
    setup.send_timeout_ms = 200;
    channel_session session(port, setup);
    auto t0 = std::chrono::steady_clock::now();
    session.run();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(port.sent(), "");
}

TEST_F(ChannelSessionTest, ServerStopEndsAWaitingSession) {
    FakePort port({"enable\r"});
    port.set_eof_after_chunks(false);
    port.set_real_waits(true);
    channel_session session(port, shell());
    std::thread runner([&] { session.run(); });
    for (int i = 0; i < 200 && port.sent().find("Valdrex#") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    port.set_stopping();
    runner.join();
    EXPECT_EQ(port.sent(), "hi\r\nValdrex>enable\r\nValdrex#");
}

// Without an idle timer of the host, the session's own idle time ends it
// with the library's message.
TEST_F(ChannelSessionTest, IdleTimeWithoutTheHostsTimer) {
    FakePort port({"enable\r"});
    port.set_eof_after_chunks(false);
    port.set_real_waits(true);
    channel_session::setup setup = shell();
    setup.idle_ms = 300;
    channel_session session(port, setup);
    auto t0 = std::chrono::steady_clock::now();
    session.run();
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(port.sent(), "hi\r\nValdrex>enable\r\nValdrex#Session timeout, please login again\r\n");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 5s);
}

// The host's idle timer fires on its own thread: its message waits for the
// session's thread, which sends it and ends the session.
uint64_t g_handle = 0;
// Filled by the start callback and read by the test once the prompt after "enable" is out; by then
// the timer has been started.
cli_shell_t *g_shell = nullptr;
cli_timeout_fn g_timeout = nullptr;
uint64_t remember_timer(uint32_t, cli_shell_t *shell, cli_timeout_fn timeout) noexcept {
    g_shell = shell;
    g_timeout = timeout;
    // Raised first, so that no handle is 0.
    return ++g_handle;
}
uint32_t ignore_stop(uint64_t) noexcept {
    return 0;
}

TEST_F(ChannelSessionTest, HostTimerOnAnotherThreadEndsTheSession) {
    cli_session_timer_set(remember_timer, ignore_stop);
    FakePort port({"enable\r"});
    port.set_eof_after_chunks(false);
    port.set_real_waits(true);
    channel_session::setup setup = shell();
    setup.idle_ms = 60000; // the host's timer runs: this one does not count
    channel_session session(port, setup);
    std::thread runner([&] { session.run(); });
    for (int i = 0; i < 200 && port.sent().find("Valdrex#") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_NE(g_timeout, nullptr);
    std::thread([] { g_timeout(g_shell); }).join(); // as the timer's thread
    runner.join();
    cli_session_timer_set(nullptr, nullptr);
    EXPECT_EQ(port.sent(), "hi\r\nValdrex>enable\r\nValdrex#Session timeout, please login again\r\n");
    EXPECT_GE(port.wakes(), 1u);
}

} // namespace
