// The SSH server's connections that have not logged in yet: its own bounds
// on them, apart from the sessions, and a host's admission in their place
// (the hooks of cli_ssh_admission_t).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ssh/ssh_fixture.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using vx_test::Clock;
using vx_test::SshClient;

const std::string kTooManyWaiting = "Too many connections waiting to log in, try again later\r\n";

using SshPrelogin = vx_test::SshServerTest;

// Silent connections used to count as sessions: with the session bound
// taken by four of them, no user got in.  They are now bounded apart, and
// one beyond the bound of its address is told so and closed.
TEST_F(SshPrelogin, SilentConnectionsTakeNoSessionAndAreBoundedPerAddress) {
    settings.max_sessions = 2;
    settings.max_prelogin = 8;
    settings.max_prelogin_per_address = 4;
    ASSERT_TRUE(start()) << last_error;
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i) {
        int fd = vx_test::loopback_connect(port());
        ASSERT_GE(fd, 0);
        vx_test::Reader r(fd);
        ASSERT_TRUE(r.until("SSH-2.0-")) << "the greeting, then nothing sent";
        silent.push_back(fd);
    }
    // The address's four places are taken: one more is told so.
    int fifth = vx_test::loopback_connect(port());
    ASSERT_GE(fifth, 0);
    vx_test::Reader r(fifth);
    EXPECT_TRUE(r.until_end());
    EXPECT_EQ(r.got(), kTooManyWaiting);
    ::close(fifth);
    EXPECT_TRUE(logged_containing("4 connections from its address waiting to log in"));
    // With three silent ones left, two users log in in turn: the sessions
    // are theirs.
    ::close(silent.back());
    silent.pop_back();
    SshClient a;
    SshClient b;
    bool in = false;
    for (int i = 0; i < 100 && !in; ++i) {
        in = login(a);
        if (!in)
            std::this_thread::sleep_for(20ms); // the closed one is seen a little later
    }
    EXPECT_TRUE(in);
    EXPECT_TRUE(login(b));
    for (int fd : silent)
        ::close(fd);
}

// A host's admission decides in the server's place: it is asked for every
// connection, told of logins, failures (its delay is waited) and ends, and
// may cut a connection before its login.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> events;
    bool refuse = false;
    uint32_t delay_ms = 0;
    cli_ssh_cut_fn cut = nullptr;
    void *cut_ctx = nullptr;
    std::atomic<int> open{0};

    void add(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    bool has(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &x : events)
            if (x == e)
                return true;
        return false;
    }
    static Recorder &of(void *ctx) { return *static_cast<Recorder *>(ctx); }
    static int enter(void *ctx, const char *address, cli_ssh_cut_fn cut, void *cut_ctx,
                     void **ticket, const char **message) {
        Recorder &r = of(ctx);
        r.add(std::string("enter ") + address);
        if (r.refuse) {
            *message = "refused by the host";
            return 0;
        }
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.cut = cut;
            r.cut_ctx = cut_ctx;
        }
        ++r.open;
        *ticket = &r;
        return 1;
    }
    static int logged_in(void *ctx, void *ticket) {
        of(ctx).add(ticket == ctx ? "logged in" : "logged in, wrong ticket");
        return 1;
    }
    static uint32_t login_failed(void *ctx, void *, const char *address) {
        of(ctx).add(std::string("failed ") + address);
        return of(ctx).delay_ms;
    }
    static void leave(void *ctx, void *) {
        Recorder &r = of(ctx);
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.cut = nullptr;
        }
        --r.open;
        r.add("leave");
    }
};

TEST_F(SshPrelogin, AHostsAdmissionIsAskedToldAndMayCut) {
    Recorder recorder;
    cli_ssh_admission_t admission{&recorder, Recorder::enter, Recorder::logged_in,
                                  Recorder::login_failed, Recorder::leave};
    settings.admission = &admission;
    settings.auth_delay_ms = 100;
    ASSERT_TRUE(start()) << last_error;

    // A failure waits the host's delay when it is the longer.
    recorder.delay_ms = 1500;
    {
        SshClient c;
        ASSERT_TRUE(c.connect(port(), "valdrex"));
        Clock::time_point t0 = Clock::now();
        EXPECT_EQ(c.login_password("wrong"), SSH_AUTH_DENIED);
        EXPECT_GE(Clock::now() - t0, 1400ms);
        EXPECT_EQ(c.login_password("s3cret"), SSH_AUTH_SUCCESS);
    }
    EXPECT_TRUE(recorder.has("enter 127.0.0.1"));
    EXPECT_TRUE(recorder.has("failed 127.0.0.1"));
    EXPECT_TRUE(recorder.has("logged in"));
    for (int i = 0; i < 200 && recorder.open != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(recorder.open.load(), 0) << "every admitted connection leaves";

    // The host may cut a connection before its login.
    int fd = vx_test::loopback_connect(port());
    ASSERT_GE(fd, 0);
    vx_test::Reader r(fd);
    ASSERT_TRUE(r.until("SSH-2.0-"));
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        ASSERT_NE(recorder.cut, nullptr);
        recorder.cut(recorder.cut_ctx);
    }
    EXPECT_TRUE(r.until_end(5000ms));
    ::close(fd);
    for (int i = 0; i < 200 && recorder.open != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(recorder.open.load(), 0);

    // A refusal: the client is told so, before any greeting.
    recorder.refuse = true;
    fd = vx_test::loopback_connect(port());
    ASSERT_GE(fd, 0);
    vx_test::Reader refused(fd);
    EXPECT_TRUE(refused.until_end());
    EXPECT_EQ(refused.got(), kTooManyWaiting);
    ::close(fd);
    EXPECT_TRUE(logged_containing("ssh: refused by the host"));
}

} // namespace
