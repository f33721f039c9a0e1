// The account check of transports that authenticate on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "vx-cli/cli.h"

namespace {

class Authenticate : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_user_builtin_password_set("s3cret"), 0u);
        ASSERT_EQ(cli_init(3, 1), 0u);
        ASSERT_EQ(cli_user_add(2, "pat", "pw-pat"), 0u);
    }
};

TEST_F(Authenticate, GivesTheAccountsPrivilegeOrNothing) {
    struct Case {
        const char *name;
        const char *password;
        uint8_t want;
    };
    const std::string too_long(CLI_USER_NAME_MAX + 1, 'x');
    const Case cases[] = {
        {"valdrex", "s3cret", CLI_PRI_HIGHEST},
        {"pat", "pw-pat", CLI_PRI_POWER},
        {"pat", "s3cret", 0},        // another account's password
        {"pat", "pw-pat ", 0},       // not the same text
        {"nobody", "pw-pat", 0},     // no such account
        {"", "", 0},
        {too_long.c_str(), "x", 0}, // longer than a name can be
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        EXPECT_EQ(cli_user_authenticate(c.name, c.password), c.want);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_user_authenticate(nullptr, "x"), 0);
    EXPECT_EQ(cli_user_authenticate("pat", nullptr), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cli_user_authenticate() _"),
              std::string::npos);
}

// Median of a few timings of one check, in microseconds.
double check_time(const char *name, const char *password) {
    std::vector<double> us;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        (void)cli_user_authenticate(name, password);
        us.push_back(std::chrono::duration<double, std::micro>(
                         std::chrono::steady_clock::now() - t0)
                         .count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// An unknown name used to be answered at once, which told an attacker
// which names exist; now it costs a digest like a wrong password does.
TEST_F(Authenticate, UnknownNamesCostADigestToo) {
    double wrong = check_time("pat", "wrong");
    double unknown = check_time("nobody", "wrong");
    // A digest takes milliseconds, a table lookup microseconds: a quarter
    // leaves room for a busy machine and still sees the difference.
    EXPECT_GT(unknown, wrong / 4) << "wrong password " << wrong << " us, unknown name " << unknown
                                  << " us";
}

// No password configured: the built-in account exists but is locked.
TEST(AuthenticateLocked, LockedAccountAdmitsNoPasswordAndCostsADigest) {
    ASSERT_EQ(cli_init(3, 1), 0u);
    ASSERT_EQ(cli_user_exist("valdrex"), 1u);
    ASSERT_EQ(cli_user_add(1, "op", "pw-op"), 0u);
    for (const char *pw : {"", "valdrex", "s3cret"})
        EXPECT_EQ(cli_user_authenticate("valdrex", pw), 0) << pw;
    double wrong = check_time("op", "wrong");
    double locked = check_time("valdrex", "wrong");
    EXPECT_GT(locked, wrong / 4) << "wrong password " << wrong << " us, locked " << locked
                                 << " us";
}

} // namespace
