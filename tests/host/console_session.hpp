// A console session of vx-cli-host on a pseudo-terminal, without login and
// with the chip simulator, for tests of what the console shows:
//
//   class HostKeys : public vx_test::ConsoleSession {};
//   TEST_F(HostKeys, ...) { start({"--plain"}); EXPECT_EQ(type("list\r", "#"), ...); }
//
// Ends the session at the end of each test with the logout keys (after a
// Ctrl-C where a test may leave a line typed) and expects the host to exit
// with 0.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/host_process.hpp"
#include "support/io.hpp"

namespace vx_test {

class ConsoleSession : public testing::Test {
  protected:
    explicit ConsoleSession(std::string logout = "logout\r") : logout_(std::move(logout)) {}

    void SetUp() override {
        if (!pty.ok())
            GTEST_SKIP() << "no pseudo-terminal available";
    }
    // Starts the host with extra options; its first prompt is taken.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--no-auth", "--logo", "/dev/null", "--simulator"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(host.start(args, {}, pty.slave()));
        ASSERT_TRUE(r.until("Valdrex>")) << r.got();
        r.take();
    }
    // Types the keys and takes everything up to `until`.
    std::string type(const std::string &keys, const std::string &until) {
        EXPECT_TRUE(write_all(pty.master(), keys));
        EXPECT_TRUE(r.until(until)) << r.got();
        return r.take();
    }
    void TearDown() override {
        if (!pty.ok())
            return;
        write_all(pty.master(), logout_);
        EXPECT_EQ(host.wait(), 0);
    }

    Pty pty;
    Host host;
    Reader r{pty.master()};

  private:
    std::string logout_;
};

} // namespace vx_test
