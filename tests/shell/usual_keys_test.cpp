// The shell's part of the additions of cli_keys.h, byte for byte with each
// on and off: Ctrl-Z as "end", "do" in the configuration nodes (Enter, "?"
// and Tab, the caret, the history's masking), and the help of a node with
// more commands than a verdict holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

std::string row(const std::string &text, const std::string &help) {
    return "  " + text + std::string(text.size() < 28 ? 28 - text.size() : 0, ' ') + "\t- " + help +
           "\r\n";
}

const std::string kHead = "Valdrex>enable\r\nValdrex#config\r\n";
const std::string kConfig = "Valdrex(config)#";

cli_err_t enter_big(cli_shell_t *shell, uint32_t, char **) noexcept {
    cli_enter_node(shell, 3, "-big");
    return 0;
}
const cli_cmd_entry_t kBig = {enter_big, "big", "A node of many commands"};

cli_err_t secret_cmd(cli_shell_t *shell, uint32_t, char **argv) noexcept {
    cli_print(shell, "secret of %zu characters\n", std::strlen(argv[0]));
    return 0;
}
const cli_cmd_entry_t kSecret = {secret_cmd, "secret PASSWORD", "Keep a secret\nThe secret\n"};

constexpr int kBigCount = 1100;

// Node 3 holds 1,100 commands "cmd0000" ... besides its built-ins: more
// than the 1,023 a verdict holds.
class UsualShell : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(4, 0), 0u);
        cli_logo_set("", 0);
        cli_add_node(3);
        cli_install_cmd(2, &kBig);
        cli_install_cmd(1, &kSecret);
        names.resize(kBigCount);
        entries.resize(kBigCount);
        for (int i = 0; i < kBigCount; ++i) {
            char name[16];
            std::snprintf(name, sizeof(name), "cmd%04d", i);
            names[i] = name;
            entries[i] = {secret_cmd, names[i].c_str(), "One of many\n"};
            ASSERT_EQ(cli_install_cmd(3, &entries[i]), 0u);
        }
    }
    void TearDown() override {
        cli_rl_keys_enable(0);
        cli_shell_large_help_enable(0);
    }
    void turn_on() {
        cli_rl_keys_enable(1);
        cli_shell_large_help_enable(1);
        ASSERT_EQ(cli_shell_do_cmd_install(), 0u);
    }
    std::string in_config(const std::string &keys) {
        std::string out = session.run("enable\rconfig\r" + keys);
        EXPECT_EQ(out.substr(0, kHead.size()), kHead);
        return out.substr(kHead.size());
    }
    std::vector<std::string> names;
    std::vector<cli_cmd_entry_t> entries;
    Session session;
};

TEST_F(UsualShell, CtrlZEndsTheConfigurationAsCtrlCEndsALine) {
    turn_on();
    // The typed text stays, unrun; the root's prompt on the next line.
    EXPECT_EQ(in_config("big\rcmd\x1alist\r"),
              kConfig + "big\r\nValdrex(config-big)#cmd\r\nValdrex>list\r\n  history \r\n"
                        "  list \r\n  logout \r\n  enable \r\n\r\nValdrex>");
    // Not a configuration node: the bell, and the line goes on.
    EXPECT_EQ(session.run("\x1a" "enable\r\x1a"), "Valdrex>\x07" "enable\r\nValdrex#\x07");
}

TEST_F(UsualShell, CtrlZOffDoesNothing) {
    EXPECT_EQ(in_config("\x1a\r"), kConfig + "\r\n" + kConfig);
}

TEST_F(UsualShell, DoRunsAnExecCommandThroughTheFilters) {
    turn_on();
    cli_shell_filter_enable(1);
    EXPECT_EQ(in_config("do   list | include con\rbig\rdo list | count\r"),
              kConfig + "do   list | include con\r\n  config \r\n" + kConfig +
                  "big\r\nValdrex(config-big)#do list | count\r\nCount: 8\r\n"
                  "Valdrex(config-big)#");
    // "?" after the filters of a "do" line: the caret under the typed word.
    const std::string out = in_config("do list | count x?");
    const std::string caret =
        kConfig + "do list | count x\r\n" + std::string(kConfig.size() + 16, ' ') + "^\r\n";
    EXPECT_EQ(out.substr(0, caret.size()), caret) << out;
    cli_shell_filter_enable(0);
}

TEST_F(UsualShell, DoReportsAtTheTypedWordAndMasksSecrets) {
    turn_on();
    // The caret under "lisx", three columns after the prompt.
    EXPECT_EQ(in_config("do lisx\r"),
              kConfig + "do lisx\r\n" + std::string(kConfig.size() + 3, ' ') +
                  "^\r\n  !Command not found\r\n\r\n\x07" + kConfig);
    EXPECT_EQ(in_config("do\r"), kConfig + "do\r\n  !Command not complete\r\n\r\n" + kConfig);
    // The exec node's secret word is masked in the history; a recalled
    // line with the mask is refused.
    EXPECT_EQ(in_config("do secret abc\rhistory\r\x1b[A\x1b[A\r"),
              kConfig + "do secret abc\r\nsecret of 3 characters\r\n" + kConfig +
                  "history\r\n  1.\tenable \r\n  2.\tconfig \r\n  3.\tdo secret *** \r\n" +
                  kConfig + "history\x1b[7D\x1b[7Pdo secret ***\r\n" +
                  std::string(kConfig.size() + 10, ' ') +
                  "^\r\n  !Retype the password: the history keeps it masked\r\n\r\n" + kConfig);
}

TEST_F(UsualShell, DoHelpAndCompletionAskTheExecNode) {
    turn_on();
    EXPECT_EQ(in_config("do ?"),
              kConfig + "do \r\n" + row("config", "Enter config node") +
                  row("secret", "Keep a secret") + "\r\n" + row("end", "End to top node") +
                  row("exit", "Exit this node") + row("history", "Show command history") +
                  row("list", "Show command list") + row("logout", "Exit this CLI session") +
                  "\r\n" + kConfig + "do ");
    EXPECT_EQ(in_config("do li\t\r"), kConfig + "do li\r\n" + kConfig + "do list \r\n" +
                                          "  exit \r\n  end \r\n  history \r\n  list \r\n"
                                          "  logout \r\n  config \r\n  secret PASSWORD \r\n\r\n" +
                                          kConfig);
}

TEST_F(UsualShell, DoOffIsAnUnknownWord) {
    EXPECT_EQ(in_config("do list\r"), kConfig + "do list\r\n" + std::string(kConfig.size(), ' ') +
                                          "^\r\n  !Command not found\r\n\r\n\x07" + kConfig);
}

// Every command of the node, then its built-ins; Tab lists the same.
std::string big_listing() {
    std::string rows;
    for (int i = 0; i < kBigCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "cmd%04d", i);
        rows += row(name, "One of many");
    }
    return rows + row("do", "Run a command of the exec level") + "\r\n" +
           row("end", "End to top node") + row("exit", "Exit this node") +
           row("history", "Show command history") + row("list", "Show command list") +
           row("logout", "Exit this CLI session") + "\r\n";
}

TEST_F(UsualShell, HelpListsEveryCommandOfALargeNode) {
    turn_on();
    const std::string big = "Valdrex(config-big)#";
    EXPECT_EQ(in_config("big\r?"), kConfig + "big\r\n" + big + "\r\n" + big_listing() + big);
    EXPECT_EQ(in_config("big\r\t"), kConfig + "big\r\n" + big + "\r\n" + big_listing() + big);
    // A prefix that more than 1,023 commands share.
    const std::string out = in_config("big\rc?");
    EXPECT_NE(out.find(row("cmd1099", "One of many")), std::string::npos) << out.substr(0, 200);
    EXPECT_EQ(out.find("Command not found"), std::string::npos);
    // A prefix that no command has is still not found.
    EXPECT_EQ(in_config("big\rx?"),
              kConfig + "big\r\n" + big + "x\r\n" + std::string(big.size(), ' ') +
                  "^\r\n  !Command not found\r\n\r\n" + big + "x");
}

TEST_F(UsualShell, HelpOffKeepsTheCandidateLimit) {
    const std::string big = "Valdrex(config-big)#";
    EXPECT_EQ(in_config("big\r?"),
              kConfig + "big\r\n" + big + "  !Command not found\r\n\r\n" + big);
}

} // namespace
