// Telnet over real loopback sockets: the negotiation before anything else,
// the one-second drain, Enter keys, clients that leave early, the
// listening socket, the streams, the eCos variant and the argument checks.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/io.hpp"
#include "vx-cli/cli.h"

namespace {

using namespace std::chrono_literals;
using vx_test::Clock;
using vx_test::is_open;
using vx_test::Reader;
using vx_test::write_all;

const std::string kNego("\xFF\xFB\x03\xFF\xFB\x01\xFF\xFD\x03\xFF\xFD\x01", 12);

bool assertion_message(const std::string &said, const std::string &func) {
    return testing::internal::RE::FullMatch(said, func + "\\(\\) _[0-9]+_: assert fail\n");
}

// A listening socket from the library on a free port, and one connection
// served the way a host serves it: accept, open, cli_main, close.
class Telnet : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(3, 0), 0u);
        cli_logo_set("[telnet]", 8);
        cli_telnet_port_set(0);
        listener = cli_telnet_init();
        ASSERT_GE(listener, 0);
        port = vx_test::local_port(listener);
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        if (server.joinable())
            server.join();
        if (client >= 0)
            ::close(client);
        if (listener >= 0)
            ::close(listener);
    }

    void serve_one() {
        server = std::thread([this] {
            cli_server_ops_t ops{};
            cli_init_telnet_server(&ops);
            accepted = ops.accept(listener);
            FILE *in = nullptr;
            FILE *out = nullptr;
            open_rc = ops.open(accepted, &in, &out);
            if (open_rc == 0) {
                cli_main(1, in, out);
                ops.close(accepted, &in, &out);
                return;
            }
            no_streams = in == nullptr && out == nullptr;
            descriptor_kept = is_open(accepted);
            ::close(accepted);
        });
    }

    void connect() {
        client = vx_test::loopback_connect(port);
        ASSERT_GE(client, 0);
    }

    int listener = -1;
    uint16_t port = 0;
    int client = -1;
    std::thread server;
    // Read after server.join().
    int accepted = -1;
    uint32_t open_rc = 99;
    bool no_streams = false;
    bool descriptor_kept = false;
};

TEST_F(Telnet, NegotiationFirstBannerAboutASecondLaterEarlyTextLost) {
    testing::internal::CaptureStdout();
    serve_one();
    connect();
    Clock::time_point connected = Clock::now();
    // Typed during the first second: thrown away with the client's answers.
    ASSERT_TRUE(write_all(client, "enable\r"));
    Reader r(client);
    bool negotiated = r.at_least(12);
    // The accept has printed its line before the negotiation went out.
    std::string said = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(negotiated);
    EXPECT_EQ(r.take(12), kNego);
    ASSERT_TRUE(r.at_least(1));
    EXPECT_GE(Clock::now() - connected, 900ms);
    ASSERT_TRUE(r.until("Valdrex>")) << r.got();
    EXPECT_EQ(r.take(), "[telnet]Valdrex>");
    ASSERT_TRUE(write_all(client, "logout\r"));
    ASSERT_TRUE(r.until_end());
    EXPECT_EQ(r.take(), "logout\r\n");
    server.join();
    EXPECT_EQ(open_rc, 0u);
    EXPECT_EQ(said, "Accepted Connection From " + std::to_string(accepted) + ": 127.0.0.1 \n");
}

struct EnterCase {
    const char *name;
    std::string enter;
};
void PrintTo(const EnterCase &c, std::ostream *os) {
    *os << c.name;
}
const EnterCase kEnterCases[] = {
    {"cr", "\r"},
    {"cr_lf", "\r\n"},
    {"cr_nul", std::string("\r\0", 2)},
};

class TelnetEnter : public Telnet, public testing::WithParamInterface<EnterCase> {};

TEST_P(TelnetEnter, EveryClientEnterRunsTheLineOnce) {
    const std::string &enter = GetParam().enter;
    serve_one();
    connect();
    Reader r(client);
    ASSERT_TRUE(r.until("Valdrex>"));
    r.take();
    ASSERT_TRUE(write_all(client, "enable" + enter));
    ASSERT_TRUE(r.until("Valdrex#"));
    ASSERT_TRUE(write_all(client, "config" + enter));
    ASSERT_TRUE(r.until("Valdrex(config)#"));
    ASSERT_TRUE(write_all(client, "logout" + enter));
    ASSERT_TRUE(r.until_end());
    // The byte after CR neither rings the bell nor lands in the next line.
    // Used to reset the connection at the close: the byte after the last
    // CR was left unread, and the client lost "logout\r\n".
    EXPECT_EQ(r.take(), "enable\r\nValdrex#config\r\nValdrex(config)#logout\r\n");
}

INSTANTIATE_TEST_SUITE_P(Keys, TelnetEnter, testing::ValuesIn(kEnterCases),
                         [](const testing::TestParamInfo<EnterCase> &i) { return i.param.name; });

struct LeaveCase {
    const char *name;
    bool read_negotiation_first;
};
void PrintTo(const LeaveCase &c, std::ostream *os) {
    *os << c.name;
}
const LeaveCase kLeaveCases[] = {{"at_once", false}, {"after_the_negotiation", true}};

class TelnetLeave : public Telnet, public testing::WithParamInterface<LeaveCase> {};

TEST_P(TelnetLeave, ClientGoneDuringTheNegotiationMakesOpenFail) {
    serve_one();
    connect();
    if (GetParam().read_negotiation_first) {
        Reader r(client);
        ASSERT_TRUE(r.at_least(12));
        EXPECT_EQ(r.take(), kNego);
    }
    ::close(client);
    client = -1;
    server.join();
    EXPECT_EQ(open_rc, 5u);
    EXPECT_TRUE(no_streams);
    EXPECT_TRUE(descriptor_kept);
}

INSTANTIATE_TEST_SUITE_P(Clients, TelnetLeave, testing::ValuesIn(kLeaveCases),
                         [](const testing::TestParamInfo<LeaveCase> &i) { return i.param.name; });

TEST_F(Telnet, SecondServerOnABusyPortFailsToBind) {
    int before = vx_test::open_descriptors();
    cli_telnet_port_set(port);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_telnet_init(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cli telnet bind Fail \n");
    EXPECT_EQ(vx_test::open_descriptors(), before);
}

TEST(TelnetListen, PortSetMovesTheNextListenerOnly) {
    EXPECT_EQ(g_telnet_port, 23);
    int fd = -1;
    uint16_t port = 0;
    // A free port can be taken by a test running in parallel: try again.
    for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
        port = vx_test::free_port();
        ASSERT_NE(port, 0);
        cli_telnet_port_set(port);
        EXPECT_EQ(g_telnet_port, port);
        testing::internal::CaptureStdout();
        fd = cli_telnet_init();
        testing::internal::GetCapturedStdout();
    }
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vx_test::local_port(fd), port);
    int value = 0;
    socklen_t len = sizeof(value);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, &len), 0);
    EXPECT_EQ(value, 1);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &len), 0);
    EXPECT_EQ(value, 1);
    // Not inherited by the commands the library runs.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // A later change moves the next listener, not this one.
    cli_telnet_port_set(static_cast<uint16_t>(port + 1));
    EXPECT_EQ(vx_test::local_port(fd), port);
    ::close(fd);
}

TEST_F(Telnet, InputIsReadInBlocksOutputUnbufferedAndCloseReleasesBothDescriptors) {
    int before = vx_test::open_descriptors();
    connect();
    testing::internal::CaptureStdout();
    int fd = cli_telnet_accept(listener);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    FILE *in = nullptr;
    FILE *out = nullptr;
    ASSERT_EQ(cli_telnet_open(fd, &in, &out), 0u);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fileno(in), fd);
    EXPECT_NE(fileno(out), fd);
    // Small writes go out at once (no waiting for the client's delayed
    // acknowledgement, which made every echoed key take tens of ms).
    int nodelay = 0;
    socklen_t len = sizeof(nodelay);
    ASSERT_EQ(::getsockopt(fileno(out), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_EQ(nodelay, 1);
    Reader r(client);
    ASSERT_TRUE(r.at_least(12));
    EXPECT_EQ(r.take(), kNego);

    // The input stream takes what has arrived in one read (it used to read
    // one byte per read(2), and a flood cost a system call per byte), and
    // never waits for more: a byte that comes later is seen at once.
    ASSERT_TRUE(write_all(client, "ab"));
    EXPECT_EQ(std::fgetc(in), 'a');
    char next = 0;
    EXPECT_EQ(::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT), -1);
    EXPECT_EQ(std::fgetc(in), 'b');
    ASSERT_TRUE(write_all(client, "c"));
    EXPECT_EQ(std::fgetc(in), 'c');
    // A byte written goes out without a flush.
    EXPECT_EQ(std::fputc('x', out), 'x');
    ASSERT_TRUE(r.at_least(1));
    EXPECT_EQ(r.take(), "x");

    cli_telnet_close(fd, &in, &out);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(is_open(fd));
    ASSERT_TRUE(r.until_end());
    EXPECT_EQ(r.got(), "");
    ::close(client);
    client = -1;
    EXPECT_EQ(vx_test::open_descriptors(), before);
}

TEST(TelnetOpen, StreamFailureLeavesTheDescriptorWithTheCallerAndLeaksNothing) {
    // The write end of a pipe: the negotiation goes out, the drain waits
    // its second, and no read-write stream can be made over it.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    int before = vx_test::open_descriptors();
    FILE *in = nullptr;
    FILE *out = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_telnet_open(p[1], &in, &out), 5u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cli telnet open fail\n");
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(is_open(p[1]));
    EXPECT_EQ(vx_test::open_descriptors(), before);
    Reader r(p[0]);
    ASSERT_TRUE(r.at_least(12));
    EXPECT_EQ(r.take(), kNego);
    ::close(p[0]);
    ::close(p[1]);
}

TEST_F(Telnet, EcosVariantPublishesTheConnectionWhileOpen) {
    EXPECT_EQ(g_ecos_client, 0);
    cli_server_ops_t ops{};
    cli_init_ecos_telnet_server(&ops);

    connect();
    testing::internal::CaptureStdout();
    int fd = ops.accept(listener);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(fd, 0);
    FILE *in = nullptr;
    FILE *out = nullptr;
    ASSERT_EQ(ops.open(fd, &in, &out), 0u);
    EXPECT_EQ(in, stderr);
    EXPECT_EQ(out, stderr);
    EXPECT_EQ(g_ecos_client, fd);
    EXPECT_EQ(cli_telnet_get_ecos_fd(), fd);
    Reader r(client);
    ASSERT_TRUE(r.at_least(12));
    EXPECT_EQ(r.take(), kNego);

    ops.close(fd, &in, &out);
    EXPECT_EQ(g_ecos_client, -1);
    EXPECT_EQ(cli_telnet_get_ecos_fd(), -1);
    EXPECT_FALSE(is_open(fd));
    EXPECT_TRUE(is_open(STDERR_FILENO));
    ASSERT_TRUE(r.until_end());
    EXPECT_EQ(r.got(), "");
}

TEST(TelnetOps, NullArgumentsGiveTheAssertionMessage) {
    FILE *stream = nullptr;
    struct Case {
        const char *func;
        std::function<uint32_t()> call;
        uint32_t want;
    };
    const Case cases[] = {
        {"cli_telnet_open", [&] { return cli_telnet_open(0, nullptr, &stream); }, 3},
        {"cli_telnet_open", [&] { return cli_telnet_open(0, &stream, nullptr); }, 3},
        {"cli_telnet_ecos_open", [&] { return cli_telnet_ecos_open(0, nullptr, &stream); }, 3},
        {"cli_telnet_close",
         [&] {
             cli_telnet_close(0, nullptr, &stream);
             return 0u;
         },
         0},
        {"cli_telnet_close",
         [&] {
             cli_telnet_close(0, &stream, nullptr);
             return 0u;
         },
         0},
        {"cli_init_telnet_server",
         [] {
             cli_init_telnet_server(nullptr);
             return 0u;
         },
         0},
        {"cli_init_ecos_telnet_server",
         [] {
             cli_init_ecos_telnet_server(nullptr);
             return 0u;
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.func);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), c.want);
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(assertion_message(said, c.func)) << said;
    }
    EXPECT_EQ(g_ecos_client, 0);
}

TEST(TelnetAccept, FailureIsReported) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_telnet_accept(-1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Accepted Connection Fail -1 \n");
}

// The drain, on a local socket pair.
class Nego : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void close_peer() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

TEST_F(Nego, SendWritesTheTwelveBytes) {
    send_nego(fds[0]);
    Reader r(fds[1]);
    ASSERT_TRUE(r.at_least(12));
    EXPECT_FALSE(r.at_least(13, 100ms));
    EXPECT_EQ(r.got(), kNego);
}

TEST_F(Nego, ReadEndsWithMinusOneWhenThePeerCloses) {
    ASSERT_TRUE(write_all(fds[1], "\xFF\xFD\x03"));
    close_peer();
    EXPECT_EQ(read_nego(fds[0]), 0xFFFFFFFFu);
}

TEST_F(Nego, ReadDrainsWhatIsThereAndStopsAfterTheSecond) {
    ASSERT_TRUE(write_all(fds[1], std::string(100, 'k')));
    Clock::time_point start = Clock::now();
    EXPECT_EQ(read_nego(fds[0]), 0u);
    EXPECT_GE(Clock::now() - start, 900ms);
    char byte;
    EXPECT_EQ(::recv(fds[0], &byte, 1, MSG_DONTWAIT), -1);
    // What comes after the drain is the session's.
    ASSERT_TRUE(write_all(fds[1], "z"));
    EXPECT_EQ(::recv(fds[0], &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'z');
}

// Used to restart the second with every byte: a client that kept typing
// held the open for as long as it typed.
TEST_F(Nego, ReadHasOneSecondForTheWholeDrain) {
    std::atomic<bool> stop{false};
    std::thread typist([&] {
        for (int i = 0; i < 100 && !stop; ++i) {
            write_all(fds[1], "k");
            std::this_thread::sleep_for(50ms);
        }
    });
    Clock::time_point start = Clock::now();
    EXPECT_EQ(read_nego(fds[0]), 0u);
    auto took = Clock::now() - start;
    stop = true;
    typist.join();
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 3s); // the typist goes on for 5 s
}

// A write that a signal interrupts is made again.
void on_signal(int) {}

TEST_F(Nego, SendRepeatsAWriteInterruptedByASignal) {
    struct sigaction sa {};
    sa.sa_handler = on_signal; // no SA_RESTART: the write fails with EINTR
    ASSERT_EQ(::sigaction(SIGUSR2, &sa, nullptr), 0);
    // Fill the socket so that the next write waits.
    int flags = ::fcntl(fds[0], F_GETFL);
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK), 0);
    std::size_t filled = 0;
    char chunk[512] = {};
    for (;;) {
        ssize_t n = ::write(fds[0], chunk, sizeof(chunk));
        if (n <= 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, flags), 0);

    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        send_nego(fds[0]);
        done = true;
    });
    // Wait until the writer sleeps in its write.
    auto sleeping = [&] {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::size_t paren = all.rfind(')');
        return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] == 'S';
    };
    for (int i = 0; i < 500 && (tid == 0 || !sleeping()); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sleeping());
    for (int i = 0; i < 3; ++i) {
        ::pthread_kill(writer.native_handle(), SIGUSR2);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(done) << "the interrupted write was abandoned";

    Reader r(fds[1]);
    bool all = r.at_least(filled + 12);
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_FALSE(r.at_least(filled + 13, 100ms));
    EXPECT_EQ(r.got().substr(filled), kNego);
}

} // namespace
