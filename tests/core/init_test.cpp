// The core initialisation and the order it gives every node's list.
#include <gtest/gtest.h>

#include <crypt.h>

#include <string>

#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

// Copies the dump and frees it at once. A failed dump becomes "<null>", so the comparison fails
// with a readable text instead of building a string from a null pointer.
std::string listing(uint32_t id) {
    char *s = cli_node_dump_str(id);
    std::string out = s != nullptr ? s : "<null>";
    cli_strfree(s);
    return out;
}

TEST(Init, CoreConfigurationWithLogin) {
    // The password is set before cli_init, which creates the built-in account from it.
    ASSERT_EQ(cli_user_builtin_password_set("pw"), 0u);
    ASSERT_EQ(cli_init(3, 1), 0u);
    // Each list is in the order of registration: the shared commands come first and the node's own
    // after them.
    EXPECT_EQ(listing(0), "  history \r\n  list \r\n  logout \r\n  enable \r\n");
    EXPECT_EQ(listing(1), "  exit \r\n  end \r\n  history \r\n  list \r\n  logout \r\n  config \r\n");
    EXPECT_EQ(listing(2), "  exit \r\n  end \r\n  history \r\n  list \r\n  logout \r\n"
                          "  user add <1-3> NAME PASSWORD \r\n  user del NAME \r\n"
                          "  user passwd NAME \r\n  user debug <0-0xffffffff> <0-0xffffffff> \r\n"
                          "  show error <0-1> \r\n  ssh-debug OPERATION \r\n");
    // The user commands need the highest privilege.
    const cli_node_t *node = cli_node_get_by_id(2);
    // Positions 0 to 4 are the shared commands exit to logout, 5 to 8 the four user commands, and
    // 9 and 10 "show error" and "ssh-debug". Only the range 5 to 8 expects privilege 4; a command
    // added ahead of them shifts these bounds.
    for (uint32_t i = 0; i < node->cmds.count; ++i)
        EXPECT_EQ(static_cast<cli_cmd_t *>(node->cmds.data[i])->privilege, i >= 5 && i < 9 ? 4 : 1)
            << i;

    // Sessions must log in first.
    cli_logo_set("", 0);
    // The logo is emptied first so that the output begins at the user prompt. Each \r stands for
    // Enter, and the two letters of "pw" are echoed as two stars.
    vx_test::Session session;
    EXPECT_EQ(session.run("valdrex\rpw\rlist\r"),
              "User:valdrex\r\nPassword:**\r\nValdrex>list\r\n"
              "  history \r\n  list \r\n  logout \r\n  enable \r\n\r\nValdrex>");
}

TEST(Init, TooFewNodesForTheConfigNode) {
    testing::internal::CaptureStdout();
    // Two nodes means ids 0 and 1, so node 2 cannot be added. The initialisation still returns 0,
    // and the failures show up only as messages.
    EXPECT_EQ(cli_init(2, 0), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    // Adding node 2, the four user commands, "show error" and "ssh-debug".
    EXPECT_NE(out.find("cli_node_add() _"), std::string::npos) << out;
    // Counts every message by searching on from one past the last hit. 4 + 1 + 1 gives 6, so the
    // shared commands add none for the absent node.
    size_t messages = 0;
    for (size_t at = out.find("cli_node_add_cmd() _"); at != std::string::npos;
         at = out.find("cli_node_add_cmd() _", at + 1))
        ++messages;
    EXPECT_EQ(messages, 6u) << out;
    // The nodes that do fit get their full lists.
    EXPECT_EQ(listing(0), "  history \r\n  list \r\n  logout \r\n  enable \r\n");
    EXPECT_EQ(listing(1), "  exit \r\n  end \r\n  history \r\n  list \r\n  logout \r\n  config \r\n");
}

TEST(Init, WithoutLoginEverySessionHasTheHighestPrivilege) {
    ASSERT_EQ(cli_init(3, 0), 0u);
    cli_logo_set("", 0);
    vx_test::Session session;
    // There is no login prompt to answer. "enable" and "config" lead to node 2, where "user ?"
    // offers "add" only to a session that has the highest privilege.
    std::string out = session.run("enable\rconfig\ruser ?");
    EXPECT_NE(out.find("  add  "), std::string::npos) << out;
}

TEST(Init, TheBuiltInAccountIsLockedWithoutAPassword) {
    ASSERT_EQ(cli_init(3, 1), 0u);
    // The account is there, yet neither an empty password nor its own name opens it.
    EXPECT_EQ(cli_user_exist("valdrex"), 1u);
    EXPECT_EQ(cli_user_valid("valdrex", ""), 0u);
    EXPECT_EQ(cli_user_valid("valdrex", "valdrex"), 0u);
}

TEST(Init, TheBuiltInAccountFromAReadyDigest) {
    // A digest made off the device, as a firmware image would carry it.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // The null prefix and zero count choose the library's default method and cost, and the null
    // random bytes let it draw its own.
    ASSERT_NE(crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof(salt)), nullptr);
    // crypt_rn wants the structure zeroed before its first use and returns a pointer into it, so
    // data must live as long as digest is read.
    struct crypt_data data = {};
    const char *digest = crypt_rn("fw-pass", salt, &data, sizeof(data));
    ASSERT_NE(digest, nullptr);

    // Digest and name are both set before cli_init, which builds the account from them.
    EXPECT_EQ(cli_user_builtin_digest_set(digest), 0u);
    EXPECT_EQ(cli_user_builtin_name_set("admin"), 0u);
    // An empty text, a plain password, an unknown method and a bare "*" are all refused with 3. A
    // refusal leaves the good digest in place: the login with "fw-pass" below still works.
    for (const char *bad : {"", "fw-pass", "$bogus$xyz", "*"})
        EXPECT_EQ(cli_user_builtin_digest_set(bad), 3u) << bad;
    // 33 characters is one too many; "admin" stays the name.
    EXPECT_EQ(cli_user_builtin_name_set(std::string(33, 'n').c_str()), 3u);

    ASSERT_EQ(cli_init(3, 1), 0u);
    // The new name replaces the default one instead of adding a second account.
    EXPECT_EQ(cli_user_exist("valdrex"), 0u);
    EXPECT_EQ(cli_user_valid("admin", "fw-pass"), 1u);
    EXPECT_EQ(cli_user_get_perm("admin"), 4);
    EXPECT_EQ(cli_user_valid("admin", "fw-pas"), 0u);
}

TEST(Init, LongNamesAreRefusedEverywhere) {
    ASSERT_EQ(cli_init(3, 1), 0u);
    // 32 characters is the longest name allowed. Both names consist of the same letter, so cutting
    // the long one down would give exactly the stored one.
    const std::string name33(33, 'a');
    const std::string name32(32, 'a');
    EXPECT_EQ(cli_user_add(1, name33.c_str(), "pw"), 1u);
    EXPECT_EQ(cli_user_add(1, name32.c_str(), "pw"), 0u);
    // A longer name is never cut down to a stored one.
    EXPECT_EQ(cli_user_exist(name33.c_str()), 0u);
    EXPECT_EQ(cli_user_valid(name33.c_str(), "pw"), 0u);
    // Deleting answers 10, as for an account that does not exist, and the stored account survives,
    // as the last check shows.
    EXPECT_EQ(cli_user_del(name33.c_str()), 10u);
    EXPECT_EQ(cli_user_get_perm(name33.c_str()), 0);
    EXPECT_EQ(cli_user_valid(name32.c_str(), "pw"), 1u);
}

TEST(Init, AccountNullArguments) {
    // A null argument gives the ordinary refusal of each call: 0 from the questions and the login,
    // 1 from adding, 10 from deleting or changing a password. The capture collects the messages of
    // all calls for one check at the end.
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_user_exist(nullptr), 0u);
    EXPECT_EQ(cli_user_add(1, nullptr, "x"), 1u);
    EXPECT_EQ(cli_user_add(1, "x", nullptr), 1u);
    EXPECT_EQ(cli_user_del(nullptr), 10u);
    EXPECT_EQ(cli_user_passwd_modify("x", nullptr, "y"), 10u);
    EXPECT_EQ(cli_user_passwd_reset(nullptr, "y"), 10u);
    EXPECT_EQ(cli_user_valid("x", nullptr), 0u);
    EXPECT_EQ(cli_user_get_perm(nullptr), 0);
    EXPECT_EQ(cli_user_login(nullptr, 3), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    // Each function must name itself in its message, so one that returns the right value silently
    // still fails here.
    for (const char *func : {"cli_user_exist", "cli_user_add", "cli_user_del", "cli_user_passwd_modify",
                             "cli_user_passwd_reset", "cli_user_valid", "cli_user_get_perm",
                             "cli_user_login"})
        EXPECT_NE(out.find(std::string(func) + "() _"), std::string::npos) << func;
}

} // namespace
