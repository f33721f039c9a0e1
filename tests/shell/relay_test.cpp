// The kernel-log relay's program and dump file: the program is run by its
// absolute path, never looked up on PATH, and a dump file left readable by
// others is made private before it is used.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/relay.hpp"
#include "support/dump_lock.hpp"
#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

class Relay : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(3, 0), 0u);
        cli_logo_set("", 0);
        ASSERT_NE(mkdtemp(dir_), nullptr);
        ::unlink(kDump);
    }
    void TearDown() override {
        cli_shell_show_remote_set(0);
        cli_shell_dmesg_path_set(nullptr);
        ::unlink(kDump);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A dmesg that prints its name and leaves a mark that it ran.
    std::string fake_dmesg(const std::string &name) {
        const std::string path = std::string(dir_) + "/" + name;
        {
            std::ofstream script(path);
            script << "#!/bin/sh\ntouch " << path << ".ran\necho " << name << "\n";
        }
        EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        return path;
    }
    static bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

    static constexpr const char *kDump = "/tmp/cli_dump";
    vx_test::DumpLock dump_lock_; // first: held before SetUp touches the file
    char dir_[32] = "/tmp/vx-relay-XXXXXX";
};

// The relay used to run the first "dmesg" on PATH: whoever could put one in
// a folder of the PATH of the host ran it, as root, at the next command.
TEST_F(Relay, TheProgramIsRunByItsAbsolutePathAndNeverLookedUpOnPath) {
    char program[4096];
    cli::detail::relay_program(program);
    EXPECT_STREQ(program, "/bin/dmesg");

    const std::string on_path = fake_dmesg("dmesg");
    const std::string chosen = fake_dmesg("chosen");
    const std::string path = std::string(dir_) + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(cli_shell_dmesg_path_set(chosen.c_str()), 0u);
    // Relative paths and names would be looked up: refused, the setting kept.
    EXPECT_EQ(cli_shell_dmesg_path_set("dmesg"), 3u);
    EXPECT_EQ(cli_shell_dmesg_path_set("bin/dmesg"), 3u);
    EXPECT_EQ(cli_shell_dmesg_path_set(std::string(5000, '/').c_str()), 3u);
    cli::detail::relay_program(program);
    EXPECT_EQ(program, chosen);

    cli_shell_show_remote_set(1);
    Session session;
    EXPECT_EQ(session.run("enable\r"), "Valdrex>enable\r\nchosen\n\r\nValdrex#");
    EXPECT_TRUE(exists(chosen + ".ran"));
    EXPECT_FALSE(exists(on_path + ".ran"));
    ASSERT_EQ(cli_shell_dmesg_path_set(nullptr), 0u);
    cli::detail::relay_program(program);
    EXPECT_STREQ(program, "/bin/dmesg");
}

// A dump file of ours left with mode 0644 (by an older version, or an
// umask) used to keep that mode: every user could read the kernel's log.
TEST_F(Relay, ADumpFileReadableByOthersIsMadePrivateBeforeUse) {
    ASSERT_EQ(cli_shell_dmesg_path_set(fake_dmesg("dmesg").c_str()), 0u);
    {
        std::ofstream old(kDump);
        old << "stale\n";
    }
    ASSERT_EQ(::chmod(kDump, 0644), 0);
    cli_shell_show_remote_set(1);
    Session session;
    EXPECT_EQ(session.run("enable\r"), "Valdrex>enable\r\ndmesg\n\r\nValdrex#");
    struct stat st {};
    ASSERT_EQ(::lstat(kDump, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
