// End to end with a real client: Debian's telnet, on a pseudo-terminal of
// its own, logs in to vx-cli-host over loopback and runs a few commands.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "host/host_process.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using vx_test::Host;
using vx_test::Reader;
using vx_test::write_all;

// The telnet client's path, empty when it is not installed.
std::string find_telnet() {
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/telnet";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

class TelnetClient : public testing::Test {
  protected:
    void SetUp() override {
        telnet = find_telnet();
        if (telnet.empty())
            GTEST_SKIP() << "the telnet client is not installed (Debian package telnet)";
        logo = testing::TempDir() + "vx_host_logo_" + std::to_string(::getpid());
        FILE *f = std::fopen(logo.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("vx test host\n", f); // a bare LF: the host sends CR LF
        std::fclose(f);
    }
    void TearDown() override {
        if (!logo.empty())
            std::remove(logo.c_str());
    }

    // Starts telnet on a pseudo-terminal, connecting to the port.
    void start_client(uint16_t port) {
        ASSERT_TRUE(client.start({telnet, "127.0.0.1", std::to_string(port)}));
        master = client.master();
    }
    int client_status() { return client.status(); }

    std::string telnet;
    std::string logo;
    vx_test::TerminalProgram client;
    int master = -1;
};

// The reply to one line typed at the client: everything up to the next
// prompt, which must come.
#define EXPECT_REPLY(reader, typed, reply, prompt)                                                 \
    do {                                                                                           \
        ASSERT_TRUE(write_all(master, typed));                                                     \
        ASSERT_TRUE((reader).until(prompt)) << (reader).got();                                     \
        EXPECT_EQ((reader).take(), std::string(reply) + (prompt));                                 \
    } while (0)

TEST_F(TelnetClient, LogsInRunsEnableConfigListAndLogsOut) {
    Host host;
    ASSERT_TRUE(host.start({"--no-console", "--telnet", "0", "--password-env", "VX_TEST_PW",
                            "--user", "admin", "--hostname", "olt1", "--logo", logo, "--plain"},
                           {"VX_TEST_PW=s3cret-pw"}));
    uint16_t port = host.telnet_port();
    ASSERT_NE(port, 0) << host.err().got();
    start_client(port);

    Reader r(master);
    ASSERT_TRUE(r.until("User:")) << r.got();
    // The client's own lines come first, then the session's banner.
    EXPECT_NE(r.got().find("Connected to 127.0.0.1."), std::string::npos) << r.got();
    std::size_t banner = r.got().find("vx test host");
    ASSERT_NE(banner, std::string::npos) << r.got();
    EXPECT_EQ(r.got().substr(banner), "vx test host\r\nUser:");
    r.take();

    // A wrong password first; the echo of passwords is masked.
    EXPECT_REPLY(r, "admin\r", "admin\r\n", "Password:");
    EXPECT_REPLY(r, "wrong\r", "*****\r\nLogin failed \r\n", "User:");
    EXPECT_REPLY(r, "admin\r", "admin\r\n", "Password:");
    EXPECT_REPLY(r, "s3cret-pw\r", "*********\r\n", "olt1>");
    EXPECT_REPLY(r, "enable\r", "enable\r\n", "olt1#");
    EXPECT_REPLY(r, "config\r", "config\r\n", "olt1(config)#");
    EXPECT_REPLY(r, "list\r",
                 "list\r\n"
                 "  exit \r\n"
                 "  end \r\n"
                 "  history \r\n"
                 "  list \r\n"
                 "  logout \r\n"
                 "  user add <1-3> NAME PASSWORD \r\n"
                 "  user del NAME \r\n"
                 "  user passwd NAME \r\n"
                 "  user debug <0-0xffffffff> <0-0xffffffff> \r\n"
                 "  show error <0-1> \r\n"
                 "  ssh-debug OPERATION \r\n"
                 "  aal \r\n"
                 "  reg_op read REGISTER [<1-65535>] \r\n"
                 "  reg_op write REGISTER <0-0xffffffff> [<1-65535>] \r\n"
                 "  reg_op field REGISTER <0-31> <0-31> [<0-0xffffffff>] \r\n"
                 "\r\n",
                 "olt1(config)#");
    ASSERT_TRUE(write_all(master, "logout\r"));
    ASSERT_TRUE(r.until("Connection closed by foreign host.\r\n")) << r.got();
    EXPECT_EQ(r.take(), "logout\r\nConnection closed by foreign host.\r\n");
    EXPECT_EQ(client_status(), 0);

    ASSERT_TRUE(host.out().until("Accepted Connection From "));
    ASSERT_TRUE(host.out().until(": 127.0.0.1 \n"));
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.out().got().find("s3cret-pw"), std::string::npos);
}

// The client tells the size of its terminal when the host offers the
// window size option, and again when its window changes: the session pages
// to it.  Nothing of the option reaches the line.
TEST_F(TelnetClient, TellsItsWindowSizeAndTheSessionPagesToIt) {
    ASSERT_TRUE(client.ok());
    struct winsize small {};
    small.ws_row = 8;
    small.ws_col = 80;
    ASSERT_EQ(::ioctl(client.master(), TIOCSWINSZ, &small), 0);
    Host host;
    ASSERT_TRUE(host.start({"--no-console", "--telnet", "0", "--no-auth", "--hostname", "olt1",
                            "--logo", logo}));
    uint16_t port = host.telnet_port();
    ASSERT_NE(port, 0) << host.err().got();
    start_client(port);

    Reader r(master);
    ASSERT_TRUE(r.until("olt1>")) << r.got();
    r.take();
    EXPECT_REPLY(r, "enable\r", "enable\r\n", "olt1#");
    EXPECT_REPLY(r, "config\r", "config\r\n", "olt1(config)#");
    // 8 rows: 7 of the 19 rows of the listing, then the prompt; q drops the
    // rest.
    ASSERT_TRUE(write_all(master, "list\r"));
    ASSERT_TRUE(r.until("--More--")) << r.got();
    EXPECT_EQ(r.take(), "list\r\n  exit \r\n  end \r\n  history \r\n  list \r\n  logout \r\n"
                        "  user add <1-3> NAME PASSWORD \r\n  user del NAME \r\n--More--");
    EXPECT_REPLY(r, "q", "\r\x1b[K", "olt1(config)#");

    // A larger window: the client tells it at once, and the listing fits.
    struct winsize large = small;
    large.ws_row = 40;
    ASSERT_EQ(::ioctl(client.master(), TIOCSWINSZ, &large), 0);
    std::this_thread::sleep_for(200ms); // the client's SIGWINCH and its answer
    ASSERT_TRUE(write_all(master, "list\r"));
    ASSERT_TRUE(r.until("\r\n\r\nolt1(config)#")) << r.got();
    EXPECT_EQ(r.got().find("--More--"), std::string::npos) << r.got();
    EXPECT_NE(r.take().find("  terminal width <0-512> \r\n\r\n"), std::string::npos);
    // Nothing of the client's telnet commands in the line: "list" ran as
    // typed (above), and so does this.
    EXPECT_REPLY(r, "terminal length 0\r", "terminal length 0\r\n", "olt1(config)#");
    EXPECT_TRUE(host.signal(SIGTERM));
    EXPECT_EQ(host.wait(), 0);
}

} // namespace
