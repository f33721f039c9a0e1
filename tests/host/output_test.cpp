// vx-cli-host's output additions end to end on a pseudo-terminal: the
// console pages to its window and follows it after SIGWINCH, "q" in the
// middle of a long catalogue show through the chip simulator, the filters
// on the simulator's answers, --plain, and batch mode that never pages.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host/console_session.hpp"
#include "support/io.hpp"

namespace {

using namespace std::chrono_literals;
using vx_test::Host;
using vx_test::write_all;

const std::string kMore = "--More--";
const std::string kErase = "\r\x1b[K";

bool set_size(int fd, unsigned short rows, unsigned short cols) {
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = cols;
    return ::ioctl(fd, TIOCSWINSZ, &ws) == 0;
}

class HostOutput : public vx_test::ConsoleSession {};

// The console's listing at the root: 6 rows and an empty one.  The
// terminal's driver adds a CR before every LF of the session's CR LF.
const std::string kRootList = "  history \r\r\n  list \r\r\n  logout \r\r\n  enable \r\r\n"
                              "  terminal length <0-512> \r\r\n  terminal width <0-512> \r\r\n\r\r\n";

TEST_F(HostOutput, ConsolePagesToItsWindowAndFollowsItOnSigwinch) {
    ASSERT_TRUE(set_size(pty.master(), 5, 80));
    start();
    EXPECT_EQ(type("list\r", kMore),
              "list\r\r\n  history \r\r\n  list \r\r\n  logout \r\r\n  enable \r\r\n" + kMore);
    EXPECT_EQ(type(" ", "Valdrex>"), kErase + "  terminal length <0-512> \r\r\n"
                                              "  terminal width <0-512> \r\r\n\r\r\nValdrex>");
    // The kernel tells the host of the larger window with SIGWINCH.
    ASSERT_TRUE(set_size(pty.master(), 30, 80));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(type("list\r", "\r\r\nValdrex>"), "list\r\r\n" + kRootList + "Valdrex>");
    // And of a smaller one.
    ASSERT_TRUE(set_size(pty.master(), 3, 80));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(type("list\r", kMore), "list\r\r\n  history \r\r\n  list \r\r\n" + kMore);
    EXPECT_EQ(type("q", "Valdrex>"), kErase + "Valdrex>");
}

// The 151 fields of l3_cls_if_id_key and its header: 152 lines.  "q" at the
// first "--More--" gives the prompt back at once; the command ran to its
// end, and the simulator answers the next one.
TEST_F(HostOutput, QInTheMiddleOfALongCatalogueShowThroughTheSimulator) {
    ASSERT_TRUE(set_size(pty.master(), 10, 80));
    start();
    type("enable\rconfig\raal\rl3_cls\r", "Valdrex(config-aal-l3_cls)#");
    const std::string shown = type("show if_id_key 0 3\r", kMore);
    EXPECT_EQ(shown.substr(0, shown.find("\r\r\n") + 3), "show if_id_key 0 3\r\r\n");
    EXPECT_NE(shown.find("l3_cls_if_id_key: device 0, entry_idx 3\r\r\n"), std::string::npos) << shown;
    // The typed line scrolled away: 9 rows of output.
    std::size_t rows = 0;
    for (std::size_t at = shown.find("\r\r\n"); at != std::string::npos; at = shown.find("\r\r\n", at + 1))
        ++rows;
    EXPECT_EQ(rows, 1u + 9u);
    EXPECT_EQ(type("q", "Valdrex(config-aal-l3_cls)#"), kErase + "Valdrex(config-aal-l3_cls)#");
    // Filters on the simulator's answer, and the same answer whole.
    EXPECT_EQ(type("show if_id_key 0 3 | count\r", "Valdrex(config-aal-l3_cls)#"),
              "show if_id_key 0 3 | count\r\r\nCount: 152\r\r\nValdrex(config-aal-l3_cls)#");
    EXPECT_EQ(type("show if_id_key 0 3 | include ^l3|ip_fragment_3\r", "Valdrex(config-aal-l3_cls)#"),
              "show if_id_key 0 3 | include ^l3|ip_fragment_3\r\r\n"
              "l3_cls_if_id_key: device 0, entry_idx 3\r\r\n"
              "  msk_ip_fragment_3    = 0x00000000 (0)\r\r\n"
              "  ip_fragment_3        = 0x00000000 (0)\r\r\n"
              "Valdrex(config-aal-l3_cls)#");
}

TEST_F(HostOutput, PlainIsTheLibrarysOwnBehaviour) {
    ASSERT_TRUE(set_size(pty.master(), 3, 80));
    start({"--plain"});
    EXPECT_EQ(type("list\r", "\r\r\nValdrex>"),
              "list\r\r\n  history \r\r\n  list \r\r\n  logout \r\r\n  enable \r\r\n\r\r\nValdrex>");
    EXPECT_EQ(type("list | include x\r", "Valdrex>").substr(0, 19), "list | include x\r\r\n");
}

// A batch filters as an SSH exec request does, and never pages: not even
// after "terminal length 2"; --plain leaves it the library's own.
TEST(HostBatchOutput, FilteredButNeverPaged) {
    Host::Result r = Host::run({"-e", "enable", "-e", "config", "-e", "list | count"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("list | count\r\nCount: "), std::string::npos) << r.out;
    Host::Result list =
        Host::run({"-e", "enable", "-e", "config", "-e", "terminal length 2", "-e", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.find("--More--"), std::string::npos);
    EXPECT_NE(list.out.find("  terminal width <0-512> \r\n"), std::string::npos) << list.out;
    Host::Result plain =
        Host::run({"--plain", "-e", "enable", "-e", "config", "-e", "list | count"});
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(plain.out.find("Count:"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("terminal"), std::string::npos) << plain.out;
}

TEST(HostHelp, NamesTheOutputSwitches) {
    Host::Result r = Host::run({"--help"});
    for (const char *option : {"--no-filters", "--no-pager", "--no-naws", "--plain"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

} // namespace
