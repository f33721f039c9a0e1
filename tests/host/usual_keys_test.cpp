// vx-cli-host's usual keys end to end on a pseudo-terminal's console:
// Home, Delete and End as a terminal sends them, and Ctrl-Z out of the
// configuration; --plain leaves the library's own decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/console_session.hpp"
#include "support/io.hpp"

namespace {

using vx_test::write_all;

// A line may be left typed: Ctrl-C clears it before the logout.
class HostKeys : public vx_test::ConsoleSession {
  protected:
    HostKeys() : ConsoleSession("\x03logout\r") {}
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
