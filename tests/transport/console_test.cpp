// The console: raw mode on a real pseudo-terminal during the session and
// the attributes back afterwards, the accept count, the operation table,
// and console input that is not a terminal.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/io.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Reader;
using vx_test::write_all;

// Runs `body` in a child whose controlling terminal, standard input, output
// and error are the pseudo-terminal `slave`; the child's exit status is its
// result.  A terminal that is the child's controlling terminal is what makes
// Ctrl-C a signal when the local flags keep ISIG.
template <typename F> pid_t run_on_terminal(int master, int slave, F body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        if (::login_tty(slave) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

bool still_running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

class ConsolePty : public testing::Test {
  protected:
    void SetUp() override {
        if (!pty.ok())
            GTEST_SKIP() << "no pseudo-terminal available";
        master = pty.master();
        slave = pty.slave();
        before = pty.attrs();
        // Settings the raw mode must clear (tab expansion) or keep (speed,
        // a changed control character).
        before.c_oflag |= TAB3;
        ::cfsetspeed(&before, B19200);
        before.c_cc[VKILL] = 0x18;
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);
        before = pty.attrs();
        ASSERT_NE(before.c_oflag & TAB3, 0u);
        // A terminal as a login leaves it: line mode, echo, signals, CR to LF.
        ASSERT_NE(before.c_lflag & ICANON, 0u);
        ASSERT_NE(before.c_lflag & ISIG, 0u);
        ASSERT_NE(before.c_iflag & ICRNL, 0u);
    }

    vx_test::Pty pty;
    int master = -1;
    int slave = -1;
    struct termios before {};
};

TEST_F(ConsolePty, RawDuringTheSessionCtrlCCancelsTheLineAttributesBackAfter) {
    // Keys typed before the session starts are dropped (TCSAFLUSH), not run
    // as its first line; the terminal echoes them while still in line mode.
    ASSERT_TRUE(write_all(master, "enable\r"));
    Reader r(master);
    ASSERT_TRUE(r.until("enable\r\n"));
    r.take();

    pid_t pid = run_on_terminal(master, slave, [] {
        if (cli_init(3, 0) != 0)
            return 101;
        cli_logo_set("[console]", 9);
        cli_server_start(0);
        // A second console session in the same process runs as well.
        cli_server_start(0);
        return 0;
    });
    ASSERT_GT(pid, 0);

    ASSERT_TRUE(r.until("Valdrex>")) << r.got();
    EXPECT_EQ(r.take(), "[console]Valdrex>");

    struct termios during {};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_iflag, 0u);
    EXPECT_EQ(during.c_oflag, static_cast<tcflag_t>(OPOST | ONLCR));
    EXPECT_EQ(during.c_oflag, 5u);
    EXPECT_EQ(during.c_lflag, 0u);
    EXPECT_EQ(during.c_cc[VMIN], 1);
    EXPECT_EQ(during.c_cc[VTIME], 0);
    EXPECT_EQ(during.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetispeed(&during), ::cfgetispeed(&before));
    EXPECT_EQ(::cfgetospeed(&during), ::cfgetospeed(&before));
    for (int i = 0; i < NCCS; ++i) {
        if (i != VMIN && i != VTIME) {
            EXPECT_EQ(during.c_cc[i], before.c_cc[i]) << "control character " << i;
        }
    }

    // Ctrl-C reaches the editor as byte 3: the line is emptied, a fresh
    // prompt follows, and the process goes on.
    ASSERT_TRUE(write_all(master, "enab\x03"));
    ASSERT_TRUE(r.until("Valdrex>")) << r.got();
    EXPECT_EQ(r.take(), "enab\r\r\nValdrex>");
    EXPECT_TRUE(still_running(pid));

    // Enter arrives as carriage return (no CR to LF mapping); every line
    // end the library writes as CR LF gets one more CR from ONLCR.
    ASSERT_TRUE(write_all(master, "enable\r"));
    ASSERT_TRUE(r.until("Valdrex#")) << r.got();
    EXPECT_EQ(r.take(), "enable\r\r\nValdrex#");
    ASSERT_TRUE(write_all(master, "logout\r"));
    ASSERT_TRUE(r.until("[console]Valdrex>")) << r.got();
    EXPECT_EQ(r.take(), "logout\r\r\n[console]Valdrex>");
    ASSERT_TRUE(write_all(master, "logout\r"));
    EXPECT_EQ(exit_status(pid), 0);
    ASSERT_TRUE(r.until("logout\r\r\n")) << r.got();
    EXPECT_EQ(r.take(), "logout\r\r\n");

    struct termios after {};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    for (int i = 0; i < NCCS; ++i)
        EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "control character " << i;
}

TEST(ConsoleAccept, OneOnTheFirstCallThenZero) {
    EXPECT_EQ(cli_console_init(), 0);
    EXPECT_EQ(cli_console_accept(0), 1);
    EXPECT_EQ(cli_console_accept(0), 0);
    EXPECT_EQ(cli_console_accept(-1), 0);
    EXPECT_EQ(cli_console_accept(7), 0);
}

TEST(ConsoleOps, NullArgumentsGiveTheAssertionMessage) {
    FILE *keep = reinterpret_cast<FILE *>(0x1);
    struct Case {
        const char *name;
        bool null_in;
        bool null_out;
    };
    for (const Case &c :
         {Case{"input", true, false}, Case{"output", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        FILE *in = keep;
        FILE *out = keep;
        testing::internal::CaptureStdout();
        uint32_t rc = cli_console_open(0, c.null_in ? nullptr : &in, c.null_out ? nullptr : &out);
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 3u);
        EXPECT_TRUE(testing::internal::RE::FullMatch(
            said, "cli_console_open\\(\\) _[0-9]+_: assert fail\n"))
            << said;
        EXPECT_EQ(in, keep);
        EXPECT_EQ(out, keep);
    }
    testing::internal::CaptureStdout();
    cli_init_console_server(nullptr);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        said, "cli_init_console_server\\(\\) _[0-9]+_: assert fail\n"))
        << said;
}

TEST(ConsoleOps, OpenOnAPseudoTerminalSavesAndCloseRestores) {
    vx_test::Pty pty;
    if (!pty.ok())
        GTEST_SKIP() << "no pseudo-terminal available";
    int slave = pty.slave();
    struct termios before = pty.attrs();
    int saved_stdin = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(slave, STDIN_FILENO), STDIN_FILENO);

    FILE *in = nullptr;
    FILE *out = nullptr;
    EXPECT_EQ(cli_console_open(0, &in, &out), 0u);
    EXPECT_EQ(in, stdin);
    EXPECT_EQ(out, stdout);
    EXPECT_EQ(std::memcmp(&default_termios, &before, sizeof(before)), 0);
    struct termios raw {};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag, 0u);
    cli_console_close(0, &in, &out);
    struct termios after {};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);

    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
}

// Console input that is not a terminal is read as it comes; only carriage
// return is Enter.
struct FileCase {
    const char *name;
    const char *keys;
    const char *want;
};
void PrintTo(const FileCase &c, std::ostream *os) {
    *os << c.name;
}
const FileCase kFileCases[] = {
    {"carriage_return", "enable\rlogout\r", "Valdrex>enable\r\nValdrex#logout\r\n"},
    {"line_feed_only", "enable\nlogout\n", "Valdrex>enablelogout"},
};

class ConsoleFile : public testing::TestWithParam<FileCase> {};

TEST_P(ConsoleFile, LinesRunOnlyWhenTheyEndInCarriageReturn) {
    const FileCase &c = GetParam();
    ASSERT_EQ(cli_init(3, 0), 0u);
    cli_logo_set("", 0);
    FILE *keys = std::tmpfile();
    ASSERT_NE(keys, nullptr);
    std::fputs(c.keys, keys);
    std::fflush(keys);
    std::rewind(keys);
    int saved_stdin = ::dup(STDIN_FILENO);
    ASSERT_EQ(::dup2(fileno(keys), STDIN_FILENO), STDIN_FILENO);
    std::clearerr(stdin);

    testing::internal::CaptureStdout();
    cli_console(nullptr);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    std::fclose(keys);
    EXPECT_EQ(out, c.want);
}

INSTANTIATE_TEST_SUITE_P(Input, ConsoleFile, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase> &i) { return i.param.name; });

} // namespace
