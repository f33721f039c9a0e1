// libcrypt loaded at the first digest: what logins do when it cannot be
// loaded, and that accounts work again once it can.
#include <gtest/gtest.h>

#include <string>

#include "auth/digest_library.hpp"
#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using cli::detail::crypt_library;
using cli::detail::crypt_library_reload;
using vx_test::Session;

class DigestLibrary : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_user_builtin_password_set("s3cret"), 0u);
        ASSERT_EQ(cli_init(3, 1), 0u);
        cli_logo_set("", 0);
        cli_user_login_delay_set(0);
        ASSERT_EQ(cli_user_add(2, "pat", "pw-pat"), 0u);
        cli_user_t entry{};
        for (uint32_t i = 0; i < CLI_USER_MAX; ++i)
            if (cli_user_entry_get(i, &entry) == 0 && std::string(entry.name) == "pat")
                stored = entry.password_digest;
        ASSERT_FALSE(stored.empty());
    }
    std::string stored; // pat's digest, as a host keeps it
};

TEST_F(DigestLibrary, WithoutItEveryLoginFailsAsLockedAndTheConsoleIsTold) {
    ASSERT_NE(crypt_library(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(crypt_library_reload("libvx-cli-no-such-crypt.so.1"), nullptr);
    EXPECT_EQ(crypt_library(), nullptr);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("cannot load libvx-cli-no-such-crypt.so.1"), std::string::npos) << told;
    EXPECT_NE(told.find("every login fails"), std::string::npos) << told;

    // Known, unknown and built-in names alike: no password is right.
    EXPECT_EQ(cli_user_valid("pat", "pw-pat"), 0u);
    EXPECT_EQ(cli_user_valid("valdrex", "s3cret"), 0u);
    EXPECT_EQ(cli_user_valid("nobody", "pw-pat"), 0u);
    Session session;
    const std::string out = session.run("valdrex\rs3cret\r");
    EXPECT_EQ(out.rfind("User:valdrex\r\nPassword:******\r\nLogin failed \r\n", 0), 0u) << out;
    EXPECT_EQ(out.find("Valdrex>"), std::string::npos) << out;

    // No digest can be made; the stored ones are kept as they are.
    EXPECT_EQ(cli_user_add(1, "new", "pw-new"), CLI_ERR_NO_RESOURCE);
    EXPECT_NE(cli_user_builtin_password_set("other"), 0u);
    EXPECT_NE(cli_user_passwd_reset("pat", "pw-2"), 0u);
    EXPECT_EQ(cli_user_add_digest(1, "kept", stored.c_str()), 0u);
    EXPECT_NE(cli_user_add_digest(1, "junk", "not-a-digest"), 0u);

    // Once it loads, the same accounts log in with their passwords (the
    // library opened on its own, not the program's copy).
    EXPECT_NE(crypt_library_reload("libcrypt.so.1"), nullptr);
    EXPECT_EQ(cli_user_valid("pat", "pw-pat"), 1u);
    EXPECT_EQ(cli_user_valid("kept", "pw-pat"), 1u);
    EXPECT_EQ(cli_user_valid("kept", "pw-pa"), 0u);
    EXPECT_EQ(cli_user_add(1, "new", "pw-new"), 0u);
    EXPECT_EQ(cli_user_valid("new", "pw-new"), 1u);
}

TEST_F(DigestLibrary, ALibraryWithoutTheDigestFunctionsIsRefused) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(crypt_library_reload("libc.so.6"), nullptr);
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("cannot load libc.so.6 (incomplete)"), std::string::npos) << told;
    EXPECT_EQ(cli_user_valid("pat", "pw-pat"), 0u);
}

} // namespace
