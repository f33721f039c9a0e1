// The login dialogue and the user commands, as whole sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
}

// Used to read the privilege with atoi: "0x2" passed the range check, was
// read as 0, and "user add" reported success for an account that could run
// nothing.  The handler reads the word as the check did, and refuses a word
// the check would refuse.
TEST_F(Login, HexadecimalPrivilegeIsReadAsTheRangeCheckReadsIt) {
    session.run("valdrex\rs3cret\renable\rconfig\ruser add 0x2 zed pwz\r");
    EXPECT_EQ(cli_user_get_perm("zed"), 2);
    EXPECT_EQ(session.run("zed\rpwz\rlogout\r"),
              "User:zed\r\nPassword:***\r\nValdrex>logout\r\n");

    struct Case {
        const char *privilege;
        cli_err_t rc;
        uint8_t stored; // 0: no account
    };
    const Case cases[] = {{"0x3", 0, 3}, {"1", 0, 1}, {"0x0", 1, 0}, {"4", 1, 0},
                          {"abc", 1, 0}, {"", 1, 0},  {"0x", 1, 0},  {"3x", 1, 0}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.privilege);
        std::string name = "h" + std::to_string(n++);
        char pw[] = "pw";
        char *argv[] = {const_cast<char *>(c.privilege), name.data(), pw};
        EXPECT_EQ(cli_user_add_handler(nullptr, 3, argv), c.rc);
        EXPECT_EQ(cli_user_get_perm(name.c_str()), c.stored);
    }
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
    // "0x1" is 1 and "0x10" is 16, as the range check reads them (they used
    // to read as 0, and "user debug 0x1 8" did nothing).
    session.run("valdrex\rs3cret\renable\rconfig\ruser debug 1 7\ruser debug 0x1 0x10\r"
                "user debug 2 9\ruser debug 0 9\r");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value2 7\r\nvalue2 16\r\n");
    EXPECT_EQ(g_dest_calls, 2);
    EXPECT_EQ(g_dest, 16u);
    // Words the check refuses are refused by the handler too.
    char one[] = "1";
    char bad[] = "0x1ffffffff";
    char *argv[] = {one, bad};
    EXPECT_EQ(cli_user_debug_handler(nullptr, 2, argv), 1u);
    EXPECT_EQ(g_dest_calls, 2);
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

// --- Attempts: what they cost, what the host hears ---------------------------

class LoginAttempts : public Login {
  protected:
    void TearDown() override {
        cli_user_login_hook_set(nullptr);
        cli_user_login_delay_set(1000);
    }
    // One pass of the dialogue on the keys, and how long it took.
    static double seconds_of_one_pass(const std::string &keys) {
        Session once(keys);
        cli_shell_t *s = cli_shell_new(once.in(), once.out_stream());
        auto start = std::chrono::steady_clock::now();
        cli_user_login(s, 0);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        cli_shell_delete(s);
        return took.count();
    }
};

struct Heard {
    std::string name;
    uint32_t admitted;
    std::string said_before; // what the session had printed by then
};
std::vector<Heard> g_heard;
Session *g_watched = nullptr;

void hear(cli_shell_t *, const char *name, uint32_t admitted) {
    g_heard.push_back({name, admitted, g_watched != nullptr ? g_watched->out() : ""});
}

TEST_F(LoginAttempts, TheHookHearsEveryAttemptBeforeItIsAnsweredAndNeverThePassword) {
    cli_user_login_delay_set(0);
    cli_user_login_hook_set(hear);
    g_heard.clear();
    g_watched = &session;
    session.run("valdrex\rwrong\r\rnobody\rs3cret\rvaldrex\rs3cret\r");
    g_watched = nullptr;
    ASSERT_EQ(g_heard.size(), 3u); // the empty name is no attempt
    EXPECT_EQ(g_heard[0].name, "valdrex");
    EXPECT_EQ(g_heard[0].admitted, 0u);
    EXPECT_EQ(g_heard[0].said_before, "User:valdrex\r\nPassword:*****\r\n");
    EXPECT_EQ(g_heard[1].name, "nobody");
    EXPECT_EQ(g_heard[1].admitted, 0u);
    EXPECT_EQ(g_heard[2].name, "valdrex");
    EXPECT_EQ(g_heard[2].admitted, 1u);
}

// Guesses used to be answered at once, as fast as the digests went.
TEST_F(LoginAttempts, AFailureIsAnsweredOnlyAfterTheDelay) {
    EXPECT_GE(seconds_of_one_pass("valdrex\rwrong\r"), 1.0); // the default: a second
    cli_user_login_delay_set(300);
    EXPECT_GE(seconds_of_one_pass("valdrex\rwrong\r"), 0.3);
    // A success is never delayed, and a name that is no attempt neither.
    cli_user_login_delay_set(60000);
    EXPECT_LT(seconds_of_one_pass("valdrex\rs3cret\r"), 30.0);
    EXPECT_LT(seconds_of_one_pass("\r"), 30.0);
}

// A name one character longer than an account's used to be cut to it at
// the "User:" question and logged in as that account.
TEST_F(LoginAttempts, ANameLongerThan32CharactersFailsLikeAnUnknownOne) {
    const std::string name32(32, 'a');
    ASSERT_EQ(cli_user_add(2, name32.c_str(), "pw"), 0u);
    cli_user_login_delay_set(0);
    cli_user_login_hook_set(hear);
    g_heard.clear();
    for (const std::string &name : {name32 + "b", name32 + "a", name32 + std::string(40, 'z')}) {
        SCOPED_TRACE(name.size());
        Session keys(name + "\rpw\r");
        cli_shell_t *s = cli_shell_new(keys.in(), keys.out_stream());
        EXPECT_EQ(cli_user_login(s, 0), 0u);
        EXPECT_EQ(keys.out(), "User:" + name + "\r\nPassword:**\r\nLogin failed \r\n");
        cli_shell_delete(s);
    }
    ASSERT_EQ(g_heard.size(), 3u);
    EXPECT_EQ(g_heard[0].name, name32 + "b"); // the host hears what was typed, cut to 33
    EXPECT_EQ(g_heard[2].name.size(), 33u);
    EXPECT_EQ(session.run(name32 + "\rpw\r"), "User:" + name32 + "\r\nPassword:**\r\nValdrex>");
}

// Unknown names used to be answered in 0.2 ms and known ones after their
// digest (28 ms): every name could be told apart.  Now every failure costs
// the same digest.  Medians of interleaved samples, so that the load of
// the machine falls on every kind alike.
TEST_F(LoginAttempts, UnknownLockedAndOverlongNamesCostWhatAKnownNameCosts) {
    cli_user_login_delay_set(0);
    ASSERT_EQ(cli_user_add(1, "locked", "pw"), 0u);
    for (int i = 0; i < CLI_USER_MAX; ++i) {
        cli_user_t &entry = cli::detail::table_entries()[i];
        if (entry.used && std::strcmp(entry.name, "locked") == 0)
            entry.password_digest[0] = '\0';
    }
    const std::vector<std::string> kinds = {
        "valdrex\rwrong\r",                    // a known name, the wrong password
        "ghost\rwrong\r",                      // no such name
        "locked\rpw\r",                        // an account without a digest
        std::string(40, 'n') + "\rwrong\r",    // a name no account can have
    };
    constexpr int kSamples = 15;
    std::vector<std::vector<double>> took(kinds.size());
    for (int round = 0; round < kSamples; ++round)
        for (std::size_t k = 0; k < kinds.size(); ++k)
            took[k].push_back(seconds_of_one_pass(kinds[k]));
    std::vector<double> median;
    for (std::vector<double> &t : took) {
        std::nth_element(t.begin(), t.begin() + kSamples / 2, t.end());
        median.push_back(t[kSamples / 2]);
    }
    for (std::size_t k = 1; k < kinds.size(); ++k) {
        SCOPED_TRACE(kinds[k]);
        EXPECT_GT(median[k], median[0] * 0.8) << median[k] << " s against " << median[0] << " s";
        EXPECT_LT(median[k], median[0] * 1.2) << median[k] << " s against " << median[0] << " s";
    }
}

// Digests used to run as many at once as clients tried: 64 guessing
// clients took every processor.
TEST_F(LoginAttempts, AtMostTwoDigestsRunAtOnce) {
    cli::detail::digests_at_once_peak();
    std::vector<std::thread> guessers;
    for (int i = 0; i < 8; ++i)
        guessers.emplace_back([i] {
            for (int j = 0; j < 2; ++j)
                cli_user_valid(i % 2 == 0 ? "valdrex" : "ghost", "guess");
        });
    for (std::thread &t : guessers)
        t.join();
    unsigned peak = cli::detail::digests_at_once_peak();
    EXPECT_GE(peak, 1u);
    EXPECT_LE(peak, 2u);
}

} // namespace

// The platform's event destination, as the test sees it (this definition
// takes the place of the stand-in's).
extern "C" int32_t vx_event_dest_set(uint32_t dest) noexcept {
    ++g_dest_calls;
    g_dest = dest;
    return 0;
}
