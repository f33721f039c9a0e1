// The terminal: line-end translation, control sequences, flushing and the
// decoding of the arrow keys.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/alloc.hpp"
#include "support/term_fixture.hpp"
#include "vx-cli/cli_tty.h"

namespace {

using vx_test::Term;

struct Tty {
    explicit Tty(std::string_view keys = {}) : term(keys), tty(cli_tty_new(term.in(), term.out_stream())) {}
    ~Tty() { cli_tty_delete(tty); }
    Term term;
    cli_tty_t *tty;
};

TEST(TtyPrintf, TranslatesEveryBareLineFeedOfTheFormat) {
    struct Case {
        const char *fmt;
        const char *want;
    };
    const Case cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb", "a\r\nb"},
        {"\n\n", "\r\n\r\n"},
        {"a\rb", "a\rb"},
        {"\r\n\n", "\r\n\r\n"},
        {"\n", "\r\n"},
        {"\nx", "\r\nx"},
        {"no line end", "no line end"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.fmt));
        Tty t;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
        int32_t n = cli_tty_printf(t.tty, c.fmt);
#pragma GCC diagnostic pop
        EXPECT_EQ(t.term.out(), c.want);
        EXPECT_EQ(n, static_cast<int32_t>(std::strlen(c.want)));
    }
}

TEST(TtyPrintf, LeavesTextOfConversionsAlone) {
    Tty t;
    EXPECT_EQ(cli_tty_printf(t.tty, "%s|%d\n", "x\ny", 42), 8);
    EXPECT_EQ(t.term.out(), "x\ny|42\r\n");
}

// Output goes to a pipe so that only what the stream has really written
// can be read back.
TEST(TtyPrintf, PrintfFlushesAndVprintfDoesNot) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    FILE *out = fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(setvbuf(out, nullptr, _IOFBF, 4096), 0);
    cli_tty_t *tty = cli_tty_new(stdin, out);
    char got[64];

    auto vprint = [tty](const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        int32_t n = cli_tty_vprintf(tty, fmt, ap);
        va_end(ap);
        return n;
    };
    EXPECT_EQ(vprint("%s\n", "held"), 6);
    EXPECT_EQ(read(fds[0], got, sizeof got), -1) << "cli_tty_vprintf flushed";

    cli_tty_cursor_back(tty, 2);
    ssize_t n = read(fds[0], got, sizeof got);
    ASSERT_GT(n, 0) << "a cursor movement was not flushed";
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(n)), "held\r\n\x1b[2D");

    cli_tty_delete(tty);
    std::fclose(out);
    close(fds[0]);
}

TEST(TtyControl, WritesEachSequenceExactly) {
    struct Case {
        const char *name;
        std::function<void(cli_tty_t *)> write;
        const char *want;
    };
    const Case cases[] = {
        {"forward 3", [](cli_tty_t *t) { cli_tty_cursor_forward(t, 3); }, "\x1b[3C"},
        {"back 12", [](cli_tty_t *t) { cli_tty_cursor_back(t, 12); }, "\x1b[12D"},
        {"up 2", [](cli_tty_t *t) { cli_tty_cursor_up(t, 2); }, "\x1b[2A"},
        {"down 1", [](cli_tty_t *t) { cli_tty_cursor_down(t, 1); }, "\x1b[1B"},
        {"home", [](cli_tty_t *t) { cli_tty_cursor_home(t); }, "\x1b[H"},
        {"erase 3", [](cli_tty_t *t) { cli_tty_erase(t, 3); }, "\x1b[3P"},
        {"erase 512", [](cli_tty_t *t) { cli_tty_erase(t, 512); }, "\x1b[512P"},
        {"clear", [](cli_tty_t *t) { cli_tty_clear_screen(t); }, "\x1b[2J"},
        {"bell", [](cli_tty_t *t) { cli_tty_ding(t); }, "\x07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tty t;
        c.write(t.tty);
        EXPECT_EQ(t.term.out(), c.want);
    }
}

TEST(TtyEscape, DecodesArrowsAndConsumesOnlyTheirBytes) {
    struct Case {
        const char *name;
        const char *after_esc;
        uint32_t code;
        const char *left_unread;
    };
    const Case cases[] = {
        {"up", "[A", CLI_TTY_KEY_UP, ""},
        {"down", "[B", CLI_TTY_KEY_DOWN, ""},
        // Right is 4 and Left 3, not in the order of their final bytes.
        {"right", "[C", CLI_TTY_KEY_RIGHT, ""},
        {"left", "[D", CLI_TTY_KEY_LEFT, ""},
        {"arrow then a key", "[Ax", CLI_TTY_KEY_UP, "x"},
        {"unknown final byte", "[Ex", CLI_TTY_KEY_NONE, "x"},
        {"lower case final", "[a", CLI_TTY_KEY_NONE, ""},
        // Used to swallow the byte after "O" as well; it is a key of its own.
        {"SS3 arrow", "OA", CLI_TTY_KEY_NONE, "A"},
        {"delete key", "[3~", CLI_TTY_KEY_NONE, "~"},
        {"end after ESC", "", CLI_TTY_KEY_NONE, ""},
        {"end after [", "[", CLI_TTY_KEY_NONE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Tty t(c.after_esc);
        EXPECT_EQ(cli_tty_escape_decode(t.tty), c.code);
        EXPECT_EQ(t.term.unread(), c.left_unread);
        EXPECT_EQ(t.term.out(), "");
    }
}

TEST(TtyInput, GetcharGivesBytesAsUnsignedAndMinusOneAtTheEnd) {
    Tty t(std::string_view("\xc8\x00\xff", 3));
    EXPECT_EQ(cli_tty_getchar(t.tty), 200);
    EXPECT_EQ(cli_tty_getchar(t.tty), 0);
    EXPECT_EQ(cli_tty_getchar(t.tty), 255);
    EXPECT_EQ(cli_tty_getchar(t.tty), -1);
    EXPECT_EQ(cli_tty_getchar(t.tty), -1);
}

TEST(TtyLifecycle, DeleteLeavesBothStreamsOpen) {
    Term term("k");
    cli_tty_t *tty = cli_tty_new(term.in(), term.out_stream());
    ASSERT_NE(tty, nullptr);
    EXPECT_EQ(cli_tty_get_istream(tty), term.in());
    EXPECT_EQ(cli_tty_get_ostream(tty), term.out_stream());
    cli_tty_printf(tty, "a");
    cli_tty_delete(tty);
    EXPECT_EQ(std::fputs("b", term.out_stream()), 1);
    EXPECT_EQ(term.out(), "ab");
    EXPECT_EQ(term.unread(), "k");
}

TEST(TtyLifecycle, SetIstreamSwitchesWhereKeysComeFrom) {
    Term first("1"), second("2");
    cli_tty_t *tty = cli_tty_new(first.in(), first.out_stream());
    cli_tty_set_istream(tty, second.in());
    EXPECT_EQ(cli_tty_getchar(tty), '2');
    EXPECT_EQ(first.unread(), "1");
    cli_tty_delete(tty);
}

TEST(TtyArguments, NullArgumentsReportTheAssertion) {
    Term term;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_tty_new(nullptr, term.out_stream()), nullptr);
    EXPECT_EQ(cli_tty_new(term.in(), nullptr), nullptr);
    EXPECT_EQ(cli_tty_escape_decode(nullptr), 0u);
    cli_tty_delete(nullptr);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_THAT(said, testing::MatchesRegex("cli_tty_new\\(\\) _[0-9]+_: assert fail\n"
                                            "cli_tty_new\\(\\) _[0-9]+_: assert fail\n"
                                            "cli_tty_escape_decode\\(\\) _[0-9]+_: assert fail\n"
                                            "cli_tty_delete\\(\\) _[0-9]+_: assert fail\n"));
}

TEST(TtyMemory, NewFailsCleanlyWithoutMemory) {
    Term term;
    cli::detail::mem_fail_after(0);
    EXPECT_EQ(cli_tty_new(term.in(), term.out_stream()), nullptr);
    cli::detail::mem_fail_after(-1);
}

TEST(TtyMemory, OnlyLongFormatsNeedingACopyFailWithoutMemory) {
    Tty t;
    cli::detail::mem_fail_after(0);
    // A long format with line feeds and conversions needs a heap copy.
    const std::string long_format = std::string(300, '-') + "%s\n";
    EXPECT_EQ(cli_tty_printf(t.tty, long_format.c_str(), "lost"), 0);
    // A short one is translated on the stack, one without line feeds needs
    // no copy, nor one without conversions: the echo of typed keys and the
    // new lines do not depend on memory.
    EXPECT_EQ(cli_tty_printf(t.tty, "%s\n", "short"), 7);
    EXPECT_EQ(cli_tty_printf(t.tty, "%s", "kept"), 4);
    EXPECT_EQ(cli_tty_printf(t.tty, "\n"), 2);
    cli::detail::mem_fail_after(-1);
    EXPECT_EQ(t.term.out(), "short\r\nkept\r\n");
    EXPECT_EQ(cli_tty_printf(t.tty, long_format.c_str(), "x"), 303);
}

// --- A terminal whose output fails -------------------------------------------

// The writing end of a connected pair of sockets, as a session's unbuffered
// output stream, and the other end's reader.
struct Peer {
    Peer() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            std::abort();
        int small = 4096;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
        ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        out = ::fdopen(fds[0], "w");
        if (out == nullptr)
            std::abort();
        std::setbuf(out, nullptr);
    }
    ~Peer() {
        if (out != nullptr)
            std::fclose(out);
        ::close(fds[1]);
    }
    // Everything the peer gets until the writing end closes.
    std::string read_to_end() const {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[1], buf, sizeof(buf))) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    int fds[2] = {-1, -1};
    FILE *out = nullptr;
};

// Text in which every 8 KB piece differs from the others, so that a piece
// missing in the middle shows.
std::string numbered_text(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += std::to_string(i) + " ";
    text.resize(size);
    return text;
}

// A telnet client that stopped reading: the host's send timeout fails a
// write, and that is the end of the terminal.  Used to go on: a long text
// went out in 8 KB pieces and each piece waited out the timeout again, the
// pieces written once the client read again left a hole in what it got,
// every later print waited once more, and the session never ended.
TEST(TtyOutputFailure, WriteThatTimesOutEndsOutputAndInput) {
    Peer peer;
    timeval timeout{0, 200000};
    ASSERT_EQ(::setsockopt(peer.fds[0], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)), 0);
    Term keys("abc");
    cli_tty_t *tty = cli_tty_new(keys.in(), peer.out);
    ASSERT_NE(tty, nullptr);

    // The client reads again a second later, and to the end.
    std::string got;
    std::thread client([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        got = peer.read_to_end();
    });
    const std::string text = numbered_text(256 * 1024);
    EXPECT_LT(cli_tty_printf(tty, "%s", text.c_str()), 0);
    // Nothing more is written, and no key is read.
    EXPECT_LT(cli_tty_printf(tty, "%s\n", "later"), 0);
    EXPECT_LT(cli_tty_printf(tty, "later\n"), 0);
    cli_tty_oflush(tty);
    EXPECT_EQ(cli_tty_getchar(tty), -1);
    cli_tty_delete(tty);
    std::fclose(peer.out);
    peer.out = nullptr;
    client.join();

    // What came is the text's beginning, without a hole and without "later".
    EXPECT_LT(got.size(), text.size());
    EXPECT_TRUE(got == text.substr(0, got.size()))
        << got.size() << " bytes, not the first bytes of the text";
    EXPECT_EQ(keys.unread(), "abc");
}

void ignore_alarm(int) {}

// A signal that interrupts a write (a handler installed without
// SA_RESTART) is not the end of the terminal.
TEST(TtyOutputFailure, WriteInterruptedBySignalLeavesTheTerminalWorking) {
    Peer peer;
    struct sigaction action {};
    struct sigaction saved {};
    action.sa_handler = ignore_alarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &saved), 0);
    Term keys("k");
    cli_tty_t *tty = cli_tty_new(keys.in(), peer.out);
    ASSERT_NE(tty, nullptr);

    // The peer does not read: the write blocks until an alarm (one that
    // comes after part of the text was written only cuts the write short,
    // and the rest waits for the next).
    itimerval alarm{{0, 100000}, {0, 100000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &alarm, nullptr), 0);
    const std::string text = numbered_text(256 * 1024);
    int32_t n = cli_tty_printf(tty, "%s", text.c_str());
    int error = errno;
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &saved, nullptr);
    EXPECT_LT(n, 0);
    EXPECT_EQ(error, EINTR);

    std::string got;
    std::thread client([&] { got = peer.read_to_end(); });
    EXPECT_EQ(cli_tty_printf(tty, "%s", "after"), 5);
    EXPECT_EQ(cli_tty_getchar(tty), 'k');
    cli_tty_delete(tty);
    std::fclose(peer.out);
    peer.out = nullptr;
    client.join();
    ASSERT_GE(got.size(), 5u);
    EXPECT_EQ(got.substr(got.size() - 5), "after");
}

} // namespace
