// The account table as a host that keeps it across restarts reads and
// fills it: the entries with their digests, accounts added from a digest,
// and the change hook.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vx-cli/cli.h"

namespace {

// A crypt(3) digest of the password "pw".
const char kDigestOfPw[] =
    "$y$j9T$HjYaiK996IcDoCfr8F5rV0$4QyBDpayCSu4keZ2.xncJRpiXtgnP1YBOPSqvraXyk9";

// The address of this counter is also the context given to the hook, so count_change can tell that
// the library hands the context back unchanged.
int g_changes = 0;
void count_change(void *ctx) {
    EXPECT_EQ(ctx, &g_changes);
    ++g_changes;
    // The table is unlocked when the hook runs: it may read it.
    cli_user_t entry{};
    // The result is left unchecked: what counts is that the call returns while the hook is
    // running.
    cli_user_entry_get(0, &entry);
}

class Accounts : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_user_builtin_password_set("s3cret"), 0u);
        ASSERT_EQ(cli_init(3, 1), 0u);
        cli_user_login_delay_set(0);
        // The counter outlives each test, so it goes back to 0 for the next one.
        g_changes = 0;
    }
    // The hook is set library-wide. GoogleTest runs TearDown even after a failed ASSERT, so no
    // later test inherits count_change.
    void TearDown() override { cli_user_change_hook_set(nullptr, nullptr); }
};

TEST_F(Accounts, EntriesCarryNamePrivilegeAndDigestNeverThePassword) {
    ASSERT_EQ(cli_user_add(2, "bob", "hunter22"), 0u);
    bool found = false;
    // The account's slot is not assumed: every index is asked, and a free one must answer
    // CLI_ERR_USER_NOT_EXIST.
    for (uint32_t i = 0; i < CLI_USER_MAX; ++i) {
        cli_user_t entry{};
        uint32_t rc = cli_user_entry_get(i, &entry);
        if (rc != 0) {
            EXPECT_EQ(rc, static_cast<uint32_t>(CLI_ERR_USER_NOT_EXIST));
            continue;
        }
        if (std::strcmp(entry.name, "bob") != 0)
            continue;
        found = true;
        EXPECT_EQ(entry.privilege, 2);
        EXPECT_EQ(entry.password_digest[0], '$');
        EXPECT_EQ(std::string(entry.password_digest).find("hunter22"), std::string::npos);
    }
    EXPECT_TRUE(found);
    testing::internal::CaptureStdout();
    cli_user_t entry{};
    EXPECT_EQ(cli_user_entry_get(CLI_USER_MAX, &entry), 3u);
    EXPECT_EQ(cli_user_entry_get(0, nullptr), 3u);
    testing::internal::GetCapturedStdout();
    char name[CLI_USER_NAME_MAX + 1];
    ASSERT_EQ(cli_user_builtin_name_get(name, sizeof(name)), 0u);
    EXPECT_STREQ(name, "valdrex");
    // "valdrex" with its terminator takes exactly 8 bytes, yet 8 is refused: a size that would
    // just hold this name is not enough.
    EXPECT_EQ(cli_user_builtin_name_get(name, 8), 3u);
}

TEST_F(Accounts, AddedFromADigestLogsInWithItsPassword) {
    ASSERT_EQ(cli_user_add_digest(3, "carol", kDigestOfPw), 0u);
    // Success returns the account's privilege and a wrong password returns 0, so 0 must not be a
    // privilege an account can have.
    EXPECT_EQ(cli_user_authenticate("carol", "pw"), 3);
    EXPECT_EQ(cli_user_authenticate("carol", "px"), 0);
    EXPECT_EQ(cli_user_add_digest(3, "carol", kDigestOfPw),
              static_cast<uint32_t>(CLI_ERR_USER_EXIST));
    struct Case {
        const char *name;
        uint8_t privilege;
        const char *account;
        const char *digest;
    };
    // Each row spoils one argument and keeps the others valid, so the refusal points at that
    // argument; the long name has 33 characters.
    const Case refused[] = {
        {"clear text", 2, "dave", "pw"},
        {"no digest", 2, "dave", ""},
        {"privilege 0", 0, "dave", kDigestOfPw},
        {"privilege 5", 5, "dave", kDigestOfPw},
        {"name too long", 2, "abcdefghijabcdefghijabcdefghijabc", kDigestOfPw},
        {"empty name", 2, "", kDigestOfPw},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cli_user_add_digest(c.privilege, c.account, c.digest), 3u);
        // A refused call must leave no account behind.
        EXPECT_EQ(cli_user_exist(c.account), 0u);
    }
}

TEST_F(Accounts, ChangeHookHearsEveryChangeAndNoFailure) {
    cli_user_change_hook_set(count_change, &g_changes);
    ASSERT_EQ(cli_user_add(2, "bob", "hunter22"), 0u);
    EXPECT_EQ(g_changes, 1);
    // A duplicate name, a wrong old password and an unknown account each fail, so the count must
    // still be 1 after them.
    EXPECT_EQ(cli_user_add(2, "bob", "hunter22"), static_cast<uint32_t>(CLI_ERR_USER_EXIST));
    EXPECT_EQ(cli_user_passwd_modify("bob", "wrong", "other"),
              static_cast<uint32_t>(CLI_ERR_USER_PASSWORD));
    EXPECT_EQ(cli_user_del("ghost"), static_cast<uint32_t>(CLI_ERR_USER_NOT_EXIST));
    EXPECT_EQ(g_changes, 1);
    EXPECT_EQ(cli_user_passwd_modify("bob", "hunter22", "other"), 0u);
    EXPECT_EQ(g_changes, 2);
    EXPECT_EQ(cli_user_add_digest(1, "carol", kDigestOfPw), 0u);
    EXPECT_EQ(g_changes, 3);
    EXPECT_EQ(cli_user_del("bob"), 0u);
    EXPECT_EQ(g_changes, 4);
    // Without a hook the deletion still succeeds, and the count stays at 4.
    cli_user_change_hook_set(nullptr, nullptr);
    EXPECT_EQ(cli_user_del("carol"), 0u);
    EXPECT_EQ(g_changes, 4);
}

} // namespace
