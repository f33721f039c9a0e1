// Sessions that a host starts logged in (cli_shell_run) and their own line
// result hook.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

class LoggedInSession : public testing::Test {
  protected:
    void SetUp() override {
        // The login is on: cli_main() would ask for a name and a password.
        ASSERT_EQ(cli_user_builtin_password_set("s3cret"), 0u);
        ASSERT_EQ(cli_init(3, 1), 0u);
        cli_logo_set("LOGO\r\n", 6);
    }
    void TearDown() override { cli_session_timer_set(nullptr, nullptr); }

    // Runs a shell on the keys with the privilege; what it wrote.
    std::string run(const std::string &keys, uint8_t privilege, uint8_t logo = 0) {
        Session s(keys);
        cli_shell_t *shell = cli_shell_new(s.in(), s.out_stream());
        EXPECT_EQ(cli_shell_run(shell, privilege, logo), 0u);
        EXPECT_EQ(cli_get_user_pri(shell), privilege);
        cli_shell_delete(shell);
        return s.out();
    }
};

TEST_F(LoggedInSession, StartsAtThePromptWithTheGivenPrivilegeAndNoLogin) {
    EXPECT_EQ(run("enable\rlogout\r", CLI_PRI_ADMIN),
              "Valdrex>enable\r\nValdrex#logout\r\n");
    EXPECT_EQ(run("logout\r", CLI_PRI_ADMIN, 1), "LOGO\r\nValdrex>logout\r\n");
    // The privilege filters the commands as after a login: the user
    // commands are there for 4 only.
    const std::string keys = "enable\rconfig\ruser del ghost\r";
    EXPECT_NE(run(keys, CLI_PRI_HIGHEST).find("user del ghost\r\n  !User not exist\r\n"),
              std::string::npos);
    std::string normal = run(keys, CLI_PRI_NORMAL);
    EXPECT_EQ(normal.find("User not exist"), std::string::npos) << normal;
    EXPECT_NE(normal.find("!Command not found"), std::string::npos) << normal;
}

TEST_F(LoggedInSession, RefusesNoShellAndNoPrivilege) {
    Session s("logout\r");
    cli_shell_t *shell = cli_shell_new(s.in(), s.out_stream());
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_shell_run(nullptr, CLI_PRI_HIGHEST, 0), 3u);
    EXPECT_EQ(cli_shell_run(shell, 0, 0), 3u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cli_shell_run() _"), std::string::npos);
    EXPECT_EQ(s.out(), ""); // nothing ran
    cli_shell_delete(shell);
}

std::vector<std::pair<std::string, uint64_t>> g_timer_calls;

uint64_t record_start(uint32_t idle, cli_shell_t *, cli_timeout_fn) noexcept {
    g_timer_calls.emplace_back("start", idle);
    return 42;
}
uint32_t record_stop(uint64_t handle) noexcept {
    g_timer_calls.emplace_back("stop", handle);
    return 0;
}

TEST_F(LoggedInSession, RunsTheIdleTimerAsAfterALogin) {
    g_timer_calls.clear();
    cli_session_timer_set(record_start, record_stop);
    cli_session_idle_time_set(nullptr, 1234);
    run("enable\r", CLI_PRI_ADMIN);
    // Started once the session runs, restarted by the Enter, stopped at its
    // end.
    const std::vector<std::pair<std::string, uint64_t>> want{
        {"start", 1234}, {"stop", 42}, {"start", 1234}, {"stop", 42}};
    EXPECT_EQ(g_timer_calls, want);
}

struct Seen {
    std::vector<std::pair<std::string, uint32_t>> lines;
};

void remember(cli_shell_t *, const char *line, uint32_t code, void *ctx) {
    static_cast<Seen *>(ctx)->lines.emplace_back(line, code);
}

std::vector<std::pair<std::string, uint32_t>> g_global;
void remember_global(cli_shell_t *, const char *line, uint32_t code) {
    g_global.emplace_back(line, code);
}

TEST_F(LoggedInSession, LineHookHearsItsOwnSessionOnlyBesideTheProcessHook) {
    g_global.clear();
    cli_shell_result_hook_set(remember_global);
    Seen mine;
    Session a("enable\rbogus\r\rconfig\ruser add 1 eve pw\rshow error\r");
    Session b("enable\r");
    cli_shell_t *hooked = cli_shell_new(a.in(), a.out_stream());
    cli_shell_t *plain = cli_shell_new(b.in(), b.out_stream());
    cli_shell_line_result_hook_set(hooked, remember, &mine);
    cli_shell_run(hooked, CLI_PRI_HIGHEST, 0);
    cli_shell_run(plain, CLI_PRI_HIGHEST, 0);
    cli_shell_result_hook_set(nullptr);

    // No call for the empty line; the password is masked as in the history.
    const std::vector<std::pair<std::string, uint32_t>> want{
        {"enable", 0}, {"bogus", CLI_ERR_NOT_FOUND}, {"config", 0},
        {"user add 1 eve **", 0}, {"show error", CLI_ERR_INCOMPLETE}};
    EXPECT_EQ(mine.lines, want);
    std::vector<std::pair<std::string, uint32_t>> global_want = want;
    global_want.emplace_back("enable", 0);
    EXPECT_EQ(g_global, global_want);

    // Removed: told nothing more.
    cli_shell_line_result_hook_set(hooked, nullptr, nullptr);
    mine.lines.clear();
    cli_shell_delete(hooked);
    Session c("enable\r");
    hooked = cli_shell_new(c.in(), c.out_stream());
    cli_shell_run(hooked, CLI_PRI_HIGHEST, 0); // a new shell has no hook
    EXPECT_TRUE(mine.lines.empty());
    cli_shell_delete(hooked);
    cli_shell_delete(plain);
}

} // namespace
