// The login dialogue and the user commands, as whole sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "auth/user.hpp"
#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

const std::string kConfig = "Valdrex(config)#";

class Login : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_user_builtin_password_set("s3cret"), 0u);
        ASSERT_EQ(cli_init(3, 1), 0u);
        cli_logo_set("", 0);
    }
    Session session;
};

TEST_F(Login, BuiltInAccountGetsTheHighestPrivilege) {
    EXPECT_EQ(session.run("valdrex\rs3cret\r"),
              "User:valdrex\r\nPassword:******\r\nValdrex>");
    // The dialogue itself, on a shell of our own.
    Session keys("valdrex\rs3cret\r");
    cli_shell_t *s = cli_shell_new(keys.in(), keys.out_stream());
    EXPECT_EQ(cli_user_login(s, 3), 1u);
    EXPECT_EQ(cli_get_user_pri(s), 4);
    cli_shell_delete(s);
}

TEST_F(Login, ThreeWrongPasswordsEndTheSession) {
    EXPECT_EQ(session.run("valdrex\rx\rvaldrex\ry\rnobody\rs3cret\renable\r"),
              "User:valdrex\r\nPassword:*\r\nLogin failed \r\n"
              "User:valdrex\r\nPassword:*\r\nLogin failed \r\n"
              "User:nobody\r\nPassword:******\r\nLogin failed \r\n");
}

TEST_F(Login, AnEmptyUserNameCostsNoAttempt) {
    EXPECT_EQ(session.run("\r\rvaldrex\rbad\rvaldrex\rs3cret\r"),
              "User:\r\n\r\nUser:\r\n\r\n"
              "User:valdrex\r\nPassword:***\r\nLogin failed \r\n"
              "User:valdrex\r\nPassword:******\r\nValdrex>");
}

TEST_F(Login, OnlyTheFirst32CharactersOfAPasswordCount) {
    const std::string pw32(32, 'p');
    ASSERT_EQ(cli_user_add(1, "long", (pw32 + "ignored").c_str()), 0u);
    EXPECT_EQ(cli_user_valid("long", pw32.c_str()), 1u);
    EXPECT_EQ(cli_user_valid("long", (pw32 + "other").c_str()), 1u);
    EXPECT_EQ(cli_user_valid("long", pw32.substr(1).c_str()), 0u);
}

TEST_F(Login, UnlimitedAttemptsEndWhenTheInputEnds) {
    Session keys("a\rb\rc\rd\re\rf\r");
    cli_shell_t *s = cli_shell_new(keys.in(), keys.out_stream());
    EXPECT_EQ(cli_user_login(s, 0xFFFFFFFFu), 0u);
    std::string out = keys.out();
    size_t failed = 0;
    for (size_t at = out.find("Login failed"); at != std::string::npos;
         at = out.find("Login failed", at + 1))
        ++failed;
    EXPECT_EQ(failed, 3u);
    cli_shell_delete(s);

    // With attempts 0 exactly one pass runs.
    Session once("x\ry\rvaldrex\rs3cret\r");
    s = cli_shell_new(once.in(), once.out_stream());
    EXPECT_EQ(cli_user_login(s, 0), 0u);
    EXPECT_EQ(once.out(), "User:x\r\nPassword:*\r\nLogin failed \r\n");
    cli_shell_delete(s);
}

TEST_F(Login, AccountsSeeOnlyTheCommandsOfTheirPrivilege) {
    ASSERT_EQ(cli_user_add(1, "op", "pw1"), 0u);
    std::string out = session.run("op\rpw1\renable\rconfig\ruser ?");
    EXPECT_NE(out.find(kConfig + "user \r\n" + std::string(16, ' ') + "^\r\n"
                                                  "  !Command not found\r\n"),
              std::string::npos)
        << out;
    // "0x2" passes the range check but reads as 0: an account that sees
    // nothing at all.
    session.run("valdrex\rs3cret\renable\rconfig\ruser add 0x2 zero pwz\r");
    EXPECT_EQ(cli_user_get_perm("zero"), 0);
    EXPECT_EQ(session.run("zero\rpwz\rlogout\r"),
              "User:zero\r\nPassword:***\r\nValdrex>logout\r\n        ^\r\n  !Command not found\r\n\r\n\a"
              "Valdrex>");
}

TEST_F(Login, TheTableHoldsTenAccounts) {
    std::string keys = "valdrex\rs3cret\renable\rconfig\r";
    for (int i = 1; i <= 10; ++i)
        keys += "user add 3 u" + std::to_string(i) + " p\r";
    std::string out = session.run(keys);
    EXPECT_EQ(out.find("User num reach"), out.rfind("User num reach"));
    EXPECT_NE(out.find("user add 3 u10 p\r\n  !User num reach the maximum\r\n\r\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(cli_user_exist("u9"), 1u);
    EXPECT_EQ(cli_user_exist("u10"), 0u);
}

TEST_F(Login, UserCommandErrors) {
    std::string out = session.run(
        "valdrex\rs3cret\renable\rconfig\r"
        "user add 1 valdrex other\r"
        "user del ghost\r"
        "user passwd ghost\ra\rb\rb\r"
        "user passwd valdrex\rwrong\rnew1\rnew2\r"
        "user passwd valdrex\rwrong\rnew1\rnew1\r");
    const std::string want =
        kConfig + "user add 1 valdrex other\r\n  !User already exist\r\n\r\n" +
        kConfig + "user del ghost\r\n  !User not exist\r\n\r\n" +
        kConfig + "user passwd ghost\r\nOld password:*\r\nNew password:*\r\n"
                  "Confirm password:*\r\n  !User not exist\r\n\r\n" +
        // The mismatch is reported before the old password is tested.
        kConfig + "user passwd valdrex\r\nOld password:*****\r\nNew password:****\r\n"
                  "Confirm password:****\r\n  !User new password and confirm password not "
                  "matched\r\n\r\n" +
        kConfig + "user passwd valdrex\r\nOld password:*****\r\nNew password:****\r\n"
                  "Confirm password:****\r\n  !User password is wrong\r\n\r\n" +
        kConfig;
    EXPECT_EQ(out.substr(out.find(kConfig + "user add")), want);
    EXPECT_EQ(cli_user_valid("valdrex", "s3cret"), 1u); // unchanged by the failures
}

TEST_F(Login, PasswordChangeAndDeletion) {
    session.run("valdrex\rs3cret\renable\rconfig\r"
                "user add 2 bob b0b\r"
                "user passwd bob\rb0b\rnewpw\rnewpw\r"
                "user del valdrex\r");
    EXPECT_EQ(cli_user_valid("bob", "b0b"), 0u);
    EXPECT_EQ(cli_user_valid("bob", "newpw"), 1u);
    EXPECT_EQ(cli_user_get_perm("bob"), 2);
    EXPECT_EQ(cli_user_exist("valdrex"), 0u); // the built-in account may be deleted
}

int g_dest_calls = 0;
uint32_t g_dest = 0;

TEST_F(Login, UserDebugCallsThePlatformOnlyForValue1Of1) {
    testing::internal::CaptureStderr();
    session.run("valdrex\rs3cret\renable\rconfig\ruser debug 1 7\ruser debug 0x1 8\r");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value2 7\r\n");
    EXPECT_EQ(g_dest_calls, 1);
    EXPECT_EQ(g_dest, 7u);
}

TEST_F(Login, HistoryNeverHoldsAPasswordInTheClear) {
    std::string out = session.run("valdrex\rs3cret\renable\rconfig\r"
                                  "user add 1 carol hunter2\r"
                                  "user add 1 carol hunter2 extra\r"
                                  "history\r\x1b[A\x1b[A");
    EXPECT_EQ(cli_user_valid("carol", "hunter2"), 1u); // the command used the password
    const std::string listing = out.substr(out.rfind("history\r\n"));
    EXPECT_EQ(listing.find("hunter2"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  3.\tuser add 1 carol ******* \r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  4.\tuser add 1 carol ******* extra \r\n"), std::string::npos)
        << listing;
    // Up shows the stored lines, never the typed password.
    EXPECT_NE(listing.find(kConfig + "history\x1b[7D\x1b[7P" "user add 1 carol ******* extra"),
              std::string::npos)
        << listing;
}

// Used to keep the password in the clear whenever the line could not run: a
// privilege out of range, a privilege that is no number, the right line in
// a node that does not hold the command.
TEST_F(Login, LinesThatCannotRunKeepNoPasswordInTheClearEither) {
    std::string out = session.run("valdrex\rs3cret\r"
                                  "user add 1 root0 hunter2\r"
                                  "enable\r"
                                  "us ADD 1 en1 hunter3\r"
                                  "config\r"
                                  "user add 4 u3 S3cret-three\r"
                                  "user add x u4 S3cret-four\r"
                                  "history\r");
    const std::string listing = out.substr(out.rfind("history\r\n"));
    for (const char *secret : {"hunter2", "hunter3", "S3cret"})
        EXPECT_EQ(listing.find(secret), std::string::npos) << secret << " in " << listing;
    EXPECT_NE(listing.find("  1.\tuser add 1 root0 ******* \r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  3.\tus ADD 1 en1 ******* \r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  5.\tuser add 4 u3 ************ \r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("  6.\tuser add x u4 *********** \r\n"), std::string::npos) << listing;
    for (const char *name : {"root0", "en1", "u3", "u4"})
        EXPECT_EQ(cli_user_exist(name), 0u) << name;
}

// Used to set the asterisks as the password: Up on a masked line, Enter.
TEST_F(Login, ARecalledMaskedPasswordIsRefusedAndChangesNothing) {
    std::string out = session.run("valdrex\rs3cret\renable\rconfig\r"
                                  "user add 1 carol hunter2\r"
                                  "user del carol\r"
                                  "\x1b[A\x1b[A\r"
                                  "list\r");
    EXPECT_EQ(cli_user_exist("carol"), 0u);
    EXPECT_EQ(cli_user_valid("carol", "*******"), 0u);
    const std::size_t at = out.rfind("user add 1 carol *******");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at, out.find(kConfig + "list", at) + kConfig.size() - at),
              "user add 1 carol *******\r\n" + std::string(33, ' ') +
                  "^\r\n  !Retype the password: the history keeps it masked\r\n\r\n" + kConfig);
}

TEST_F(Login, StoredDigestIsACryptStringWithoutThePassword) {
    ASSERT_EQ(cli_user_add(1, "dave", "correct horse"), 0u);
    const cli_user_t *entries = cli::detail::table_entries();
    const cli_user_t *dave = nullptr;
    for (int i = 0; i < CLI_USER_MAX; ++i)
        if (entries[i].used && std::strcmp(entries[i].name, "dave") == 0)
            dave = &entries[i];
    ASSERT_NE(dave, nullptr);
    EXPECT_EQ(std::string(dave->password_digest).rfind("$", 0), 0u);
    EXPECT_EQ(std::string(dave->password_digest).find("correct"), std::string::npos);
    EXPECT_GT(std::strlen(dave->password_digest), 40u);
    // A fresh salt each time: the same password gives another digest.
    ASSERT_EQ(cli_user_add(1, "erin", "correct horse"), 0u);
    for (int i = 0; i < CLI_USER_MAX; ++i) {
        if (entries[i].used && std::strcmp(entries[i].name, "erin") == 0) {
            EXPECT_STRNE(entries[i].password_digest, dave->password_digest);
        }
    }
}

} // namespace

// The platform's event destination, as the test sees it (this definition
// takes the place of the stand-in's).
extern "C" int32_t vx_event_dest_set(uint32_t dest) noexcept {
    ++g_dest_calls;
    g_dest = dest;
    return 0;
}
