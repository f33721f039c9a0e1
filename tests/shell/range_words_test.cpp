// Range words in whole sessions: a number beyond 64 bits is out of every
// range, also of one that ends at the largest 64-bit value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

std::vector<std::string> g_words;

cli_err_t keep(cli_shell_t *, uint32_t argc, char **argv) {
    for (uint32_t i = 0; i < argc; ++i)
        g_words.emplace_back(argv[i]);
    return 0;
}

// "big 18446744073709551616" and "big 0x1ffffffffffffffff" used to run,
// their value saturated to 0xffffffffffffffff.
TEST(RangeWords, ANumberBeyond64BitsGetsTheCaretAndTheUsualMessage) {
    ASSERT_EQ(cli_shell_ctrl_init(3), 0u);
    cli_auth_init(0);
    cli_add_root_node(0);
    cli_node_add_cmd(0, 1, keep, "big <0-0xffffffffffffffff>", "Big\nValue\n");
    cli_node_add_cmd(0, 1, keep, "bag <0-7>", "Bag\nValue\n");
    cli_logo_set("", 0);
    Session session;
    // What any number out of its range gets.
    EXPECT_EQ(session.run("bag 8\r"),
              "Valdrex>bag 8\r\n" + std::string(12, ' ') + "^\r\n  !Command not found\r\n\r\n\aValdrex>");
    for (const std::string word : {"18446744073709551616", "0x1ffffffffffffffff",
                                   "0x10000000000000000", "340282366920938463463374607431768211456"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(session.run("big " + word + "\r"),
                  "Valdrex>big " + word + "\r\n" + std::string(12, ' ') +
                      "^\r\n  !Command not found\r\n\r\n\aValdrex>");
    }
    EXPECT_TRUE(g_words.empty());
    session.run("big 18446744073709551615\rbig 0xffffffffffffffff\r");
    EXPECT_EQ(g_words, (std::vector<std::string>{"18446744073709551615", "0xffffffffffffffff"}));
}

} // namespace
