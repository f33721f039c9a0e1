// The version of vx-cli-host and its library: --version, cli_version() and
// "show version" in an interactive session (not with --plain) all tell the
// version that vx-cli.pc (and so the packages) carry.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/host_process.hpp"
#include "support/io.hpp"
#include "vx-cli/cli_init.h"

namespace {

using vx_test::Host;
using vx_test::Reader;
using vx_test::write_all;

// The Version line of the build's vx-cli.pc.
std::string pc_version() {
    std::ifstream pc(std::string(VX_TEST_BINARY_DIR) + "/vx-cli.pc");
    std::string line;
    while (std::getline(pc, line))
        if (line.rfind("Version: ", 0) == 0)
            return line.substr(9);
    return "";
}

TEST(HostVersion, VersionOptionAndLibraryTellThePackagesVersion) {
    const std::string version = pc_version();
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(std::string(cli_version()), version);
    Host::Result r = Host::run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "vx-cli-host " + version + "\n");
    EXPECT_EQ(r.err, "");
}

struct ShowCase {
    const char *name;
    std::vector<std::string> extra;
    bool shown;
};
void PrintTo(const ShowCase &c, std::ostream *os) {
    *os << c.name;
}

const ShowCase kShowCases[] = {
    {"interactive", {}, true},
    {"plain", {"--plain"}, false},
};

class HostShowVersion : public testing::TestWithParam<ShowCase> {};

// At the privileged prompt; the console's terminal driver adds a CR before
// every LF of the session's CR LF.
TEST_P(HostShowVersion, AtThePrivilegedPromptUnlessPlain) {
    const ShowCase &c = GetParam();
    vx_test::Pty pty;
    if (!pty.ok())
        GTEST_SKIP() << "no pseudo-terminal available";
    std::vector<std::string> args{"--no-auth", "--logo", "/dev/null", "--simulator"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Host host;
    ASSERT_TRUE(host.start(args, {}, pty.slave()));
    Reader r{pty.master()};
    ASSERT_TRUE(r.until("Valdrex>")) << r.got();
    ASSERT_TRUE(write_all(pty.master(), "enable\r"));
    ASSERT_TRUE(r.until("Valdrex#")) << r.got();
    r.take();
    ASSERT_TRUE(write_all(pty.master(), "show version\r"));
    ASSERT_TRUE(r.until("Valdrex#")) << r.got();
    const std::string shown = r.take();
    const std::string line = "vx-cli-host " + pc_version() + "\r\r\n";
    if (c.shown)
        EXPECT_EQ(shown, "show version\r\r\n" + line + "Valdrex#");
    else
        EXPECT_EQ(shown.find("vx-cli-host"), std::string::npos) << shown;
    ASSERT_TRUE(write_all(pty.master(), "logout\r"));
    EXPECT_EQ(host.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostShowVersion, testing::ValuesIn(kShowCases),
                         [](const testing::TestParamInfo<ShowCase> &i) { return i.param.name; });

} // namespace
