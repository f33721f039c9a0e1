// The session timeout as the host's timer runs it: from a thread of its
// own, a message through cli_rl_printf(), then done and closed, while the
// session's thread waits for a key.  Run under the tsan preset as well.
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/atomic_field.hpp"
#include "editor.hpp"
#include "support/term_fixture.hpp"
#include "vx-cli/cli_tty.h"

namespace {

using cli::detail::store_release;
using vx_test::PipeTerm;

void time_out(cli_rl_t *rl) {
    vx_test::rl_print(rl, "%s\n", "Session timeout, please login again");
    store_release<uint8_t>(rl->done, 1);
    store_release<uint8_t>(rl->closed, 1);
}

// Types "ab" and waits for its echo: the editor writes the echo of a key
// right before it waits for the next one, so the timeout then finds it
// blocked in its read.  (EXPECT, not ASSERT: the session thread is running.)
void type_and_wait(PipeTerm &term, const std::string &screen) {
    term.type("ab");
    EXPECT_EQ(term.wait_output(screen.size()), screen);
}

TEST(EditorTimeout, EnterTypedAfterTheTimeoutIsDroppedAndRunsNothing) {
    PipeTerm term;
    cli_rl_t *rl = cli_rl_new(term.in(), term.out_stream());
    ASSERT_NE(rl, nullptr);
    std::atomic<int> enters{0};
    vx_test::test_actions()['\r'] = [&enters](cli_rl_t *r) {
        ++enters;
        store_release<uint8_t>(r->done, 1);
        return 0u;
    };
    cli_rl_bind_key(rl, '\r', vx_test::run_test_action);

    std::optional<std::string> line;
    std::thread session([&] {
        char *got = cli_rl_readline(rl, nullptr, "> ");
        if (got != nullptr)
            line = got;
        cli_strfree(got);
    });
    type_and_wait(term, "> ab");
    std::thread timer(time_out, rl);
    timer.join();
    term.type("\rx");
    session.join();

    EXPECT_EQ(enters.load(), 0) << "the line was run after the timeout";
    EXPECT_EQ(line, std::nullopt) << "the line was handed back as if entered";
    // The Enter that ended the wait was read and dropped; what follows is
    // left alone.
    EXPECT_EQ(cli_tty_getchar(rl->tty), 'x');
    EXPECT_EQ(cli_rl_readline(rl, nullptr, "> "), nullptr);
    cli_rl_delete(rl);
    EXPECT_EQ(term.rest_of_output(), "Session timeout, please login again\r\n");
}

TEST(EditorTimeout, PromptedInputWaitingForAnAnswerEndsEmpty) {
    PipeTerm term;
    cli_rl_t *rl = cli_rl_new(term.in(), term.out_stream());
    ASSERT_NE(rl, nullptr);
    cli_rl_echo_enable(rl, 0);
    uint32_t result = 99;
    char pw[33] = {};
    std::thread session([&] { result = cli_rl_get_input(rl, "Password:", pw, 32); });
    type_and_wait(term, "Password:**");
    std::thread timer(time_out, rl);
    timer.join();
    term.type("\r");
    session.join();

    // The half-typed password is not handed to the login.
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(std::string(pw), "");
    EXPECT_EQ(cli_rl_get_input(rl, "Password:", pw, 32), 0xFFFFFFFFu);
    cli_rl_delete(rl);
    EXPECT_EQ(term.rest_of_output(), "Session timeout, please login again\r\n");
}

} // namespace
