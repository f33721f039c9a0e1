// The numbered sessions: the events a host hears, who and where each
// session is, why it ended, ending one from another thread, and the
// session commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

// One snapshot per hook call. Name and info are held by value, so a test can check them after the
// session has ended and its shell is deleted.
struct Heard {
    uint32_t event;
    std::string name; // "-" for NULL
    cli_session_info_t info;
    uint32_t listed; // cli_session_list()'s count at that moment
};
std::vector<Heard> g_heard;

// The hook asks the library about the session while the event is being reported, so it also checks
// that cli_session_info_get() and cli_session_list() can be called from inside a hook. g_heard has
// no lock: where a session runs on its own thread, the test reads it only after the join.
void record(cli_shell_t *shell, uint32_t event, const char *name, void *ctx) {
    EXPECT_EQ(ctx, &g_heard);
    Heard h{event, name != nullptr ? name : "-", {}, 0};
    EXPECT_EQ(cli_session_info_get(shell, &h.info), 0u);
    // No array and a capacity of 0 ask for the count alone.
    cli_session_list(nullptr, 0, &h.listed);
    g_heard.push_back(h);
}

class Sessions : public testing::Test {
  protected:
    // The password set here is the one the first test types for "valdrex". Clearing g_heard keeps
    // the events of an earlier test out of the counts and indexes checked below.
    void SetUp() override {
        ASSERT_EQ(cli_user_builtin_password_set("s3cret"), 0u);
        ASSERT_EQ(cli_init(3, 1), 0u);
        cli_logo_set("", 0);
        cli_user_login_delay_set(0);
        g_heard.clear();
    }
    // The hook outlives a session, so it is taken away here; otherwise sessions of later tests
    // would go on adding to g_heard.
    void TearDown() override { cli_session_event_hook_set(nullptr, nullptr); }
};

TEST_F(Sessions, HookHearsTheLoginsAndTheEndWithoutChangingWhatTheSessionPrints) {
    // One refused login (ghost, nope), then a good one, then two changes of node before logout.
    // That gives four events: opened, login failed, logged in, closed.
    const std::string keys = "ghost\rnope\rvaldrex\rs3cret\renable\rconfig\rlogout\r";
    // The same keys run first with no hook set, as the output to compare with.
    const std::string plain = Session().run(keys);
    cli_session_event_hook_set(record, &g_heard);
    EXPECT_EQ(Session().run(keys), plain);

    ASSERT_EQ(g_heard.size(), 4u);
    EXPECT_EQ(g_heard[0].event, static_cast<uint32_t>(CLI_SESSION_OPENED));
    // The session is listed as soon as it opens, before anyone has logged in.
    EXPECT_EQ(g_heard[0].listed, 1u);
    EXPECT_EQ(g_heard[0].info.logged_in, 0);
    EXPECT_EQ(g_heard[1].event, static_cast<uint32_t>(CLI_SESSION_LOGIN_FAILED));
    EXPECT_EQ(g_heard[1].name, "ghost");
    EXPECT_EQ(g_heard[2].event, static_cast<uint32_t>(CLI_SESSION_LOGGED_IN));
    EXPECT_EQ(g_heard[2].name, "valdrex");
    EXPECT_STREQ(g_heard[2].info.account, "valdrex");
    EXPECT_EQ(g_heard[2].info.privilege, CLI_PRI_HIGHEST);
    EXPECT_NE(g_heard[2].info.login_at, 0);
    const Heard &end = g_heard[3];
    EXPECT_EQ(end.event, static_cast<uint32_t>(CLI_SESSION_CLOSED));
    EXPECT_EQ(end.info.end_reason, CLI_SESSION_END_LOGOUT);
    // The last line was typed in the configuration node.
    EXPECT_EQ(end.info.line_node_id, 2u);
    // All events are of one session, and it has left the list once closed.
    for (const Heard &h : g_heard)
        EXPECT_EQ(h.info.number, g_heard[0].info.number);
    // Starts at 9 so that the 0 expected below must have been written by the call.
    uint32_t count = 9;
    EXPECT_EQ(cli_session_list(nullptr, 0, &count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(Sessions, EndReasonsAndTheIdentityAHostGives) {
    cli_session_event_hook_set(record, &g_heard);
    struct Case {
        const char *name;
        const char *keys;
        uint8_t reason;
    };
    // The second case has no logout: its keys run out after "enable", and that end of input is the
    // reason expected.
    const Case cases[] = {
        {"logout", "enable\rlogout\r", CLI_SESSION_END_LOGOUT},
        {"input ends", "enable\r", CLI_SESSION_END_INPUT},
    };
    uint32_t last = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_heard.clear();
        Session s(c.keys);
        // The shell is made by hand because origin and account are set between cli_shell_new() and
        // cli_shell_run(). With the account given, the keys hold no name or password, and the
        // first line is already a command.
        cli_shell_t *shell = cli_shell_new(s.in(), s.out_stream());
        ASSERT_EQ(cli_session_origin_set(shell, "ssh", "::1"), 0u);
        ASSERT_EQ(cli_session_account_set(shell, "alice"), 0u);
        ASSERT_EQ(cli_shell_run(shell, CLI_PRI_ADMIN, 0), 0u);
        ASSERT_EQ(g_heard.size(), 3u);
        EXPECT_EQ(g_heard[1].name, "alice");
        const cli_session_info_t &info = g_heard[2].info;
        EXPECT_EQ(info.end_reason, c.reason);
        EXPECT_STREQ(info.transport, "ssh");
        EXPECT_STREQ(info.peer, "::1");
        EXPECT_STREQ(info.account, "alice");
        EXPECT_EQ(info.privilege, CLI_PRI_ADMIN);
        EXPECT_EQ(info.node_id, 1u);
        // Numbers are never given twice.
        EXPECT_GT(info.number, last);
        last = info.number;
        cli_shell_delete(shell);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_session_origin_set(nullptr, "ssh", nullptr), 3u);
    testing::internal::GetCapturedStdout();
    // 34 characters, which the account setter refuses with 3.
    char long_name[40] = "0123456789012345678901234567890123";
    Session s;
    cli_shell_t *shell = cli_shell_new(s.in(), s.out_stream());
    EXPECT_EQ(cli_session_account_set(shell, long_name), 3u);
    cli_shell_delete(shell);
}

// A session waiting for a key is ended from another thread: it is told
// why, ends once its read returns, and is no longer listed.
TEST_F(Sessions, EndedFromAnotherThreadTellsWhyAndLeavesTheList) {
    cli_session_event_hook_set(record, &g_heard);
    // A pipe whose write end stays open leaves the session waiting in its read, where a stream of
    // fixed keys would reach its end.
    int keys[2];
    ASSERT_EQ(::pipe(keys), 0);
    FILE *in = ::fdopen(keys[0], "r");
    Session out;
    cli_shell_t *shell = cli_shell_new(in, out.out_stream());
    std::thread session([&] { cli_shell_run(shell, CLI_PRI_HIGHEST, 0); });
    ASSERT_EQ(::write(keys[1], "enable\r", 7), 7);
    // Listed once logged in, with the line it ran.
    cli_session_info_t listed[4]{};
    uint32_t count = 0;
    // Polls for up to about 10 seconds. Node 1 shows that "enable" has been carried out, so the
    // session is past its start when it is ended.
    for (int i = 0; i < 1000; ++i) {
        cli_session_list(listed, 4, &count);
        if (count == 1 && listed[0].node_id == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(count, 1u);
    // The codes follow the session's life: 10 for a number not in the list, 0 for the first end, 6
    // while the ended session still waits in its read, and 10 again once it has left the list.
    EXPECT_EQ(cli_session_end(listed[0].number + 100, "Bye"), 10u);
    EXPECT_EQ(cli_session_end(listed[0].number, "Bye"), 0u);
    // Ended once only.
    EXPECT_EQ(cli_session_end(listed[0].number, "Bye"), 6u);
    // The read returns at the next key (a transport ends it at once).
    ASSERT_EQ(::write(keys[1], "x", 1), 1);
    // The output, the events and the shell are touched only after the join, when the session's
    // thread is done with them.
    session.join();
    EXPECT_NE(out.out().find("\r\nBye\r\n"), std::string::npos) << out.out();
    ASSERT_FALSE(g_heard.empty());
    EXPECT_EQ(g_heard.back().event, static_cast<uint32_t>(CLI_SESSION_CLOSED));
    EXPECT_EQ(g_heard.back().info.end_reason, CLI_SESSION_END_CLEARED);
    cli_session_list(listed, 4, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(cli_session_end(listed[0].number, "Bye"), 10u);
    cli_shell_delete(shell);
    // Closes keys[0] too, which the stream took over from fdopen(); the write end is closed on its
    // own.
    std::fclose(in);
    ::close(keys[1]);
}

// Runs the keys as "valdrex" at the given privilege. The privilege comes from the argument and not
// from the account: the same name is listed with 4 and later with 3.
std::string run_at(const std::string &keys, uint8_t privilege) {
    Session s(keys);
    cli_shell_t *shell = cli_shell_new(s.in(), s.out_stream());
    cli_session_origin_set(shell, "telnet", "127.0.0.1");
    cli_session_account_set(shell, "valdrex");
    cli_shell_run(shell, privilege, 0);
    cli_shell_delete(shell);
    return s.out();
}

TEST_F(Sessions, CommandsListTheSessionsAndAccountsAtTheirPrivileges) {
    // Not there until the host installs them.
    EXPECT_NE(run_at("enable\rshow users\r", CLI_PRI_HIGHEST).find("!Command not found"),
              std::string::npos);
    // The run above took session number 1, so the next two runs are expected as 2 and 3. Another
    // run added before them would shift those numbers.
    ASSERT_EQ(cli_session_cmds_install(), 0u);
    ASSERT_EQ(cli_user_add(2, "bob", "hunter22"), 0u);
    const std::string out =
        run_at("enable\rshow users\rshow accounts\rclear session 99\r", CLI_PRI_HIGHEST);
    // The expected text stops after the node, since the login time and idle time that follow
    // differ from run to run.
    EXPECT_NE(out.find("    No. Account          Pri Transport Peer                     Node "
                       "Logged in           Idle\r\n*     2 valdrex            4 telnet    "
                       "127.0.0.1                   1 "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  Account                          Privilege\r\n"
                       "  valdrex                          4\r\n"
                       "  bob                              2\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("hunter22"), std::string::npos);
    EXPECT_NE(out.find("  No session 99 is running\r\n  !Invalid parameter"), std::string::npos)
        << out;
    // Below the highest privilege: the list, but neither the accounts nor
    // the clearing.
    const std::string normal =
        run_at("enable\rshow users\rshow accounts\rclear session 1\r", CLI_PRI_ADMIN);
    EXPECT_NE(normal.find("*     3 valdrex            3 telnet"), std::string::npos) << normal;
    // The two leading spaces matter: the "show users" heading has "No. Account" with a single
    // space, so only the heading of "show accounts" can match.
    EXPECT_EQ(normal.find("  Account   "), std::string::npos) << normal;
    EXPECT_NE(normal.find("clear session 1\r\n"), std::string::npos);
    EXPECT_NE(normal.find("!Command not found"), std::string::npos) << normal;
}

} // namespace
