// Telnet's window size option: the parser of the client's telnet commands
// (every split of the bytes between reads gives the same data and size),
// and a connection that offers NAWS after the fixed negotiation, takes the
// size whether it comes during the first second or later, split or
// repeated, and pages to it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/io.hpp"
#include "transport/telnet_naws.hpp"
#include "vx-cli/cli.h"

namespace {

using namespace std::chrono_literals;
using cli::detail::telnet_input;
using vx_test::Reader;
using vx_test::write_all;

const std::string kNego("\xFF\xFB\x03\xFF\xFB\x01\xFF\xFD\x03\xFF\xFD\x01", 12);
const std::string kOffer("\xFF\xFD\x1F", 3);

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}

// IAC SB NAWS with the four size bytes as given (doubled 255s included).
std::string naws(std::initializer_list<int> size) {
    return bytes({255, 250, 31}) + bytes(size) + bytes({255, 240});
}

struct Parsed {
    std::string data;
    uint32_t size = 0;   // cols << 16 | rows
    uint32_t serial = 0; // sizes received
};

Parsed parse(const std::vector<std::string> &pieces) {
    telnet_input p;
    Parsed out;
    for (std::string piece : pieces) {
        auto *b = reinterpret_cast<unsigned char *>(piece.data());
        out.data.append(piece.data(), p.take(b, piece.size()));
    }
    out.size = p.feed().current(out.serial);
    return out;
}

struct Case {
    const char *name;
    std::string in;
    std::string data;
    uint32_t size;
    uint32_t sizes;
};

const Case kCases[] = {
    {"plain_keys", "show x\r", "show x\r", 0, 0},
    {"window_size", naws({0, 80, 0, 24}), "", 80u << 16 | 24, 1},
    {"between_keys", "ab" + naws({0, 132, 0, 43}) + "c\r", "abc\r", 132u << 16 | 43, 1},
    {"answers_to_options", bytes({255, 251, 31, 255, 253, 1, 255, 252, 3}) + "x", "x", 0, 0},
    {"iac_iac_is_a_data_byte", "a" + bytes({255, 255}) + "b", "a\xFF" "b", 0, 0},
    {"doubled_255_inside_the_size", naws({0, 255, 255, 1, 255, 255}), "", 255u << 16 | 511, 1},
    {"repeated_the_newest_wins", naws({0, 100, 0, 30}) + "k" + naws({1, 0, 0, 50}), "k",
     256u << 16 | 50, 2},
    {"other_subnegotiation", bytes({255, 250, 24, 0}) + "xterm" + bytes({255, 240}) + "q", "q", 0, 0},
    {"size_too_short", bytes({255, 250, 31, 0, 80, 0, 255, 240}) + "z", "z", 0, 0},
    {"size_too_long", bytes({255, 250, 31, 0, 80, 0, 24, 9, 255, 240}) + "z", "z", 0, 0},
    {"commands_of_their_own", bytes({255, 241, 255, 249, 255, 246}) + "y", "y", 0, 0},
    {"subnegotiation_cut_short", bytes({255, 250, 31, 0, 80, 255, 253, 1}) + "w", "w", 0, 0},
    {"cr_nul_and_cr_lf_stay", std::string("a\r\0b\r\n", 6), std::string("a\r\0b\r\n", 6), 0, 0},
};

TEST(NawsParser, EverySplitBetweenReadsGivesTheSameDataAndSize) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Whole, byte by byte, and in two pieces at every point.
        std::vector<std::vector<std::string>> splits{{c.in}};
        std::vector<std::string> single;
        for (char ch : c.in)
            single.emplace_back(1, ch);
        splits.push_back(single);
        for (std::size_t at = 1; at < c.in.size(); ++at)
            splits.push_back({c.in.substr(0, at), c.in.substr(at)});
        for (const auto &pieces : splits) {
            const Parsed p = parse(pieces);
            EXPECT_EQ(p.data, c.data);
            EXPECT_EQ(p.size, c.size);
            EXPECT_EQ(p.serial, c.sizes);
        }
    }
}

// A telnet server on a socket pair, the way a host serves a connection.
class NawsSession : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(3, 0), 0u);
        cli_logo_set("", 0);
        cli_shell_pager_enable(1);
        cli_telnet_naws_enable(1);
        ASSERT_EQ(cli_shell_terminal_cmds_install(), 0u);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client = fds[0];
        server = std::thread([fd = fds[1], this] {
            FILE *in = nullptr;
            FILE *out = nullptr;
            open_rc = cli_telnet_open(fd, &in, &out);
            if (open_rc != 0) {
                ::close(fd);
                return;
            }
            cli_main(1, in, out);
            cli_telnet_close(fd, &in, &out);
        });
    }
    void TearDown() override {
        ::shutdown(client, SHUT_RDWR);
        server.join();
        ::close(client);
    }
    int client = -1;
    std::thread server;
    std::atomic<uint32_t> open_rc{99}; // written by the server thread
};

const std::string kList = "list\r\n  history \r\n  list \r\n  logout \r\n  enable \r\n"
                          "  terminal length <0-512> \r\n  terminal width <0-512> \r\n\r\n";

TEST_F(NawsSession, OfferedAfterTheNegotiationTakenWhereverItArrives) {
    Reader r(client);
    ASSERT_TRUE(r.at_least(15));
    EXPECT_EQ(r.take(15), kNego + kOffer);
    // The answer and half the size during the first second, the rest of it
    // with the first keys.
    const std::string size = naws({0, 80, 0, 3});
    ASSERT_TRUE(write_all(client, bytes({255, 251, 31}) + size.substr(0, 5)));
    ASSERT_TRUE(r.until("Valdrex>"));
    EXPECT_EQ(r.take(), "Valdrex>");
    ASSERT_TRUE(write_all(client, size.substr(5) + "li"));
    ASSERT_TRUE(write_all(client, "st\r"));
    // 3 rows: two of the five, then the prompt; nothing of the size in the
    // echo.
    ASSERT_TRUE(r.until("--More--"));
    EXPECT_EQ(r.take(), "list\r\n  history \r\n  list \r\n--More--");
    ASSERT_TRUE(write_all(client, " "));
    ASSERT_TRUE(r.until("\r\n--More--"));
    EXPECT_EQ(r.take(), "\r\x1b[K  logout \r\n  enable \r\n--More--");
    ASSERT_TRUE(write_all(client, "q"));
    ASSERT_TRUE(r.until("Valdrex>"));
    EXPECT_EQ(r.take(), "\r\x1b[KValdrex>");

    // A larger window, told again in the middle of a line: no more paging.
    ASSERT_TRUE(write_all(client, "l" + naws({0, 80, 0, 40}) + "ist\r"));
    ASSERT_TRUE(r.until("\r\n\r\nValdrex>")) << r.got();
    EXPECT_EQ(r.take(), kList + "Valdrex>");
    EXPECT_EQ(open_rc, 0u);
}

// A client that never tells its size (raw automation clients) is not paged.
TEST_F(NawsSession, AClientThatTellsNoSizeIsNotPaged) {
    Reader r(client);
    ASSERT_TRUE(r.until("Valdrex>"));
    EXPECT_EQ(r.take(), kNego + kOffer + "Valdrex>");
    ASSERT_TRUE(write_all(client, "list\r"));
    ASSERT_TRUE(r.until("\r\n\r\nValdrex>")) << r.got();
    EXPECT_EQ(r.take(), kList + "Valdrex>");
    // ... until it says how many lines it has.
    ASSERT_TRUE(write_all(client, "terminal length 3\rlist\r"));
    ASSERT_TRUE(r.until("--More--"));
    EXPECT_EQ(r.take(), "terminal length 3\r\nValdrex>list\r\n  history \r\n  list \r\n--More--");
    ASSERT_TRUE(write_all(client, "q"));
    ASSERT_TRUE(r.until("Valdrex>"));
}

} // namespace
