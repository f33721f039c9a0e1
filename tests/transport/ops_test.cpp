// The three operation tables a host can fill.
#include <gtest/gtest.h>

#include "vx-cli/cli.h"

namespace {

// Runs each fill function on a zeroed table and compares the four pointers it stored with those
// its row expects.
struct OpsCase {
    const char *name;
    void (*fill)(cli_server_ops_t *);
    cli_server_ops_t want;
};
void PrintTo(const OpsCase &c, std::ostream *os) {
    *os << c.name;
}

// The eCos row shares init and accept with plain telnet; only open and close differ.
const OpsCase kOpsCases[] = {
    {"console",
     cli_init_console_server,
     {cli_console_init, cli_console_open, cli_console_close, cli_console_accept}},
    {"telnet",
     cli_init_telnet_server,
     {cli_telnet_init, cli_telnet_open, cli_telnet_close, cli_telnet_accept}},
    {"ecos_telnet",
     cli_init_ecos_telnet_server,
     {cli_telnet_init, cli_telnet_ecos_open, cli_telnet_ecos_close, cli_telnet_accept}},
};

class ServerOps : public testing::TestWithParam<OpsCase> {};

TEST_P(ServerOps, FillSetsEveryOperation) {
    const OpsCase &c = GetParam();
    // Zeroed, so an operation that fill leaves unset compares as null and fails.
    cli_server_ops_t ops{};
    c.fill(&ops);
    EXPECT_EQ(ops.init, c.want.init);
    EXPECT_EQ(ops.open, c.want.open);
    EXPECT_EQ(ops.close, c.want.close);
    EXPECT_EQ(ops.accept, c.want.accept);
}

// Row names become part of the test names: keep them unique, with only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Tables, ServerOps, testing::ValuesIn(kOpsCases),
                         [](const testing::TestParamInfo<OpsCase> &i) { return i.param.name; });

} // namespace
