// vx-cli-host's usual keys end to end on a pseudo-terminal's console:
// Home, Delete and End as a terminal sends them, and Ctrl-Z out of the
// configuration; --plain leaves the library's own decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_process.hpp"
#include "support/io.hpp"

namespace {

using vx_test::Host;
using vx_test::Reader;
using vx_test::write_all;

class HostKeys : public testing::Test {
  protected:
    void SetUp() override {
        if (!pty.ok())
            GTEST_SKIP() << "no pseudo-terminal available";
    }
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--no-auth", "--logo", "/dev/null", "--simulator"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(host.start(args, {}, pty.slave()));
        ASSERT_TRUE(r.until("Valdrex>")) << r.got();
        r.take();
    }
    std::string type(const std::string &keys, const std::string &until) {
        EXPECT_TRUE(write_all(pty.master(), keys));
        EXPECT_TRUE(r.until(until)) << r.got();
        return r.take();
    }
    void TearDown() override {
        if (!pty.ok())
            return;
        write_all(pty.master(), "\x03logout\r");
        EXPECT_EQ(host.wait(), 0);
    }
    vx_test::Pty pty;
    Host host;
    Reader r{pty.master()};
};

// "xlist", Home, Delete, End, Enter: "list" runs.  The terminal's driver
// adds a CR before every LF of the session's CR LF.
const std::string kFixedList = "xlist\x1b[5D\x1b[5Plist\x1b[4D\x1b[4C\r\r\n  history \r\r\n";

TEST_F(HostKeys, HomeDeleteEndAndCtrlZOnTheConsole) {
    start();
    const std::string out = type("xlist\x1b[H\x1b[3~\x1b[F\r", "\r\r\n\r\r\nValdrex>");
    EXPECT_EQ(out.substr(0, kFixedList.size()), kFixedList) << out;
    EXPECT_EQ(type("enable\rconfig\rab\x1a", "Valdrex>"),
              "enable\r\r\nValdrex#config\r\r\nValdrex(config)#ab\r\r\nValdrex>");
}

TEST_F(HostKeys, PlainKeepsTheLibrarysDecoder) {
    start({"--plain"});
    // Home and End ring; Delete rings and leaves its "~".
    EXPECT_EQ(type("xlist\x1b[H\x1b[3~\x1b[F\r", "Valdrex>"),
              "xlist\a\a~\a\r\r\n        ^\r\r\n  !Command not found\r\r\n\r\r\n\aValdrex>");
}

} // namespace
