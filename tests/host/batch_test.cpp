// Batch mode and the simulator in vx-cli-host as a program: scripts from a
// file, standard input and -e, what a failing line does to the status and
// the errors, the register window in a script, the state kept across runs,
// and where the hardware commands go.  The lines of a script as the host
// reads them are tested in the test process.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/batch.hpp"
#include "host/host_process.hpp"
#include "host/temp_dir.hpp"
#include "vx-cli/cli_reg.h"

namespace {

using vx_test::Host;
using vx_test::TempDir;

// Said on standard error with -v only: a script's standard error holds its
// errors alone.
const std::string kNotice = "vx-cli-host: hardware commands go to the chip simulator (--simulator)\n";

// Runs a batch on the simulator.
Host::Result batch(std::vector<std::string> args,
                   const std::optional<std::string> &input = std::nullopt) {
    // `args` is this function's own copy, so the option goes in front without changing the
    // caller's list. Naming the simulator on each run keeps these tests off the kernel device,
    // even on a machine that has one.
    args.insert(args.begin(), "--simulator");
    return Host::run(args, {}, input);
}

// The search goes on behind the text just put in, at `at + to.size()`, so a `to` that itself
// contains `from` is not replaced again. A temporary path with FILE in it therefore does no harm.
// `from` must not be empty: it would be found at each position and the loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// F_OK asks only whether the path can be found, not whether this user may open it. Tests that
// count on the device being absent skip themselves when this is true.
bool device_present() {
    return ::access("/dev/valdrex-cli-dev", F_OK) == 0;
}

// --- The same script from every source -----------------------------------------

const char kTranscript[] = "Valdrex>enable\r\n"
                           "Valdrex#config\r\n"
                           "Valdrex(config)#aal\r\n"
                           "Valdrex(config-aal)#l3_tm\r\n"
                           "Valdrex(config-aal-l3_tm)#es_ena 0 5\r\n"
                           "Valdrex(config-aal-l3_tm)#show es_ena 0\r\n"
                           "l3_tm_es_ena: device 0\r\n"
                           "  ena = 0x00000005 (5)\r\n"
                           "Valdrex(config-aal-l3_tm)#\r\n";

struct SourceCase {
    // It becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char *name;
    // "FILE" stands for the script file's path, which holds `file`.
    std::vector<std::string> args;
    // A null pointer means that no script file is written, for the rows that feed standard input
    // or use -e.
    const char *file;
    std::optional<std::string> input;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SourceCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SourceCase &c, std::ostream *os) {
    *os << c.name;
}

// The last line reads back what the line before it set, so the transcript shows that the value 5
// reached the simulator and not just that the lines were echoed.
const char kScriptLf[] = "enable\nconfig\naal\nl3_tm\nes_ena 0 5\nshow es_ena 0\n";

// Each row has to give the one kTranscript, whatever its source. So a new row may differ in line
// ends, comments, blanks and options, but not in its commands. The row with the tab shows that
// `es_ena<tab>0 5` is echoed with a plain blank, and that comment lines and blank lines leave no
// prompt behind.
const SourceCase kSourceCases[] = {
    {"file_with_lf", {"--batch", "FILE"}, kScriptLf, std::nullopt},
    {"file_with_cr_lf",
     {"--batch", "FILE"},
     "enable\r\nconfig\r\naal\r\nl3_tm\r\nes_ena 0 5\r\nshow es_ena 0\r\n",
     std::nullopt},
    {"file_without_a_last_line_end",
     {"-b", "FILE"},
     "enable\nconfig\naal\nl3_tm\nes_ena 0 5\r\nshow es_ena 0",
     std::nullopt},
    {"comments_blank_lines_and_tabs_as_blanks",
     {"--batch", "FILE"},
     "# set the switch up\n\nenable\n   \nconfig\n  # the module\naal\nl3_tm\nes_ena\t0 5\n"
     "show es_ena 0\n\n",
     std::nullopt},
    {"standard_input_not_a_terminal", {}, nullptr, kScriptLf},
    {"standard_input_by_name", {"--batch", "-"}, nullptr, kScriptLf},
    {"execute_options",
     {"-e", "enable", "-e", "config", "--execute", "aal", "-e", "l3_tm", "-e", "es_ena 0 5", "-e",
      "show es_ena 0"},
     nullptr,
     std::nullopt},
};

// It holds no state of its own; TEST_P needs it for the parameter type, and
// INSTANTIATE_TEST_SUITE_P below refers to it by name.
class BatchSource : public testing::TestWithParam<SourceCase> {};

// Writes the row's file if it has one, puts the file's path into the arguments, and compares the
// whole output, so that an extra prompt or a missing line end fails the test too.
TEST_P(BatchSource, RunsEveryLineAndPrintsTheSession) {
    const SourceCase &c = GetParam();
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    ASSERT_TRUE(c.file == nullptr || tmp.write("script", c.file));
    std::vector<std::string> args;
    // Only an argument that is FILE as a whole is replaced; the path is known only now, since each
    // test has its own temporary folder.
    for (const std::string &a : c.args)
        args.push_back(a == "FILE" ? tmp.file("script") : a);
    Host::Result r = batch(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kTranscript);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchSource, testing::ValuesIn(kSourceCases),
                         [](const testing::TestParamInfo<SourceCase> &i) { return i.param.name; });

// --- Failing lines ------------------------------------------------------------------

struct FailCase {
    const char *name;
    // A std::string and not a pointer, because the row for the overlong line builds its text at
    // run time.
    std::string script;
    // The whole of standard error is compared with this, so a row has to list each line that the
    // host is expected to say, including the closing count when several lines fail.
    const char *err;     // "FILE" stands for the script's path
    const char *out_has; // a later line ran
};
void PrintTo(const FailCase &c, std::ostream *os) {
    *os << c.name;
}

const FailCase kFailCases[] = {
    {"rejected_line",
     "enable\nbogus\nconfig\n",
     "vx-cli-host: FILE:2: bogus: Command not found (code 5)\n",
     "Valdrex#config\r\nValdrex(config)#"},
    {"handler_code",
     "enable\nconfig\naal\nl3_tm\n# a comment counts as a line\nes_ena 0 0x\nshow es_ena 0\n",
     "vx-cli-host: FILE:6: es_ena 0 0x: Invalid parameter (code 1)\n",
     "l3_tm_es_ena: device 0\r\n"},
    {"incomplete_command",
     "enable\nconfig\naal\nl3_tm\nes_ena 0\n",
     "vx-cli-host: FILE:5: es_ena 0: Command not complete (code 3)\n",
     ""},
    {"first_of_several_named",
     "enable\r\nes_ena 0 5\r\nconfig\r\nbogus\r\n",
     "vx-cli-host: FILE:2: es_ena 0 5: Command not found (code 5)\n"
     "vx-cli-host: FILE: 2 lines failed\n",
     "Valdrex(config)#bogus"},
    {"after_logout",
     "enable\nlogout\n\n# done\nconfig\nlist\n",
     "vx-cli-host: FILE:5: config: not run: the session had ended\n",
     "Valdrex#logout"},
    {"control_character",
     "enable\ncon\x01" "fig\nconfig\n",
     "vx-cli-host: FILE:2: not run: it holds a control character\n",
     "Valdrex#config\r\n"},
    {"longer_than_the_editor_takes",
     "enable\nreg_op read " + std::string(600, '1') + "\nconfig\n",
     "vx-cli-host: FILE:2: reg_op read 1111111111111111111111111111...: not run: longer than 512 "
     "characters\n",
     "Valdrex#config\r\n"},
};

class BatchFailure : public testing::TestWithParam<FailCase> {};

// A failing line does not stop the script: the rest still runs, and the failure shows in the
// status at the end. Status 1 stands for failed lines, while the state tests below expect 2 from a
// host that cannot use its state folder.
TEST_P(BatchFailure, StatusOneAndTheFirstFailingLineNamed) {
    const FailCase &c = GetParam();
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    ASSERT_TRUE(tmp.write("script", c.script));
    Host::Result r = batch({"--batch", tmp.file("script")});
    EXPECT_EQ(r.status, 1);
    // The path can appear more than once in the expected text, as in first_of_several_named, so
    // each FILE is replaced.
    EXPECT_EQ(r.err, replace_all(c.err, "FILE", tmp.file("script")));
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchFailure, testing::ValuesIn(kFailCases),
                         [](const testing::TestParamInfo<FailCase> &i) { return i.param.name; });

// TEST may share the suite name with the TEST_P above, because the parameterized tests are
// registered under Cases/BatchFailure. The number after -e is the place among the -e options: the
// fourth one gives `-e:4`.
TEST(BatchFailure, StandardInputAndExecuteOptionsAreNamedSo) {
    Host::Result r = batch({}, std::string("enable\nbogus\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vx-cli-host: stdin:2: bogus: Command not found (code 5)\n");
    r = batch({"-e", "enable", "-e", "config", "-e", "aal", "-e", "bogus"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vx-cli-host: -e:4: bogus: Command not found (code 5)\n");
    // With -v the notice comes first, the errors as they were.
    r = batch({"-v", "-e", "enable", "-e", "bogus"});
    // The -v option is not counted as a line, so `bogus` is still number 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kNotice + "vx-cli-host: -e:2: bogus: Command not found (code 5)\n");
}

// --- Login and banner only when asked for ---------------------------------------------

TEST(BatchLogin, NoneByDefaultEvenWithAPassword) {
    // Host::run is called directly because batch() passes no environment. Without --auth the
    // password stays unused, and the session begins at the `Valdrex>` prompt.
    Host::Result r = Host::run({"--simulator", "--password-env", "VX_PW", "-e", "enable"},
                               {"VX_PW=pw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Valdrex>enable\r\nValdrex#\r\n");
}

// The lines that the login reads are its own: the outcome of a command is
// told of its line, not of the lines before it.
TEST(BatchLogin, WithAuthTheFirstLinesLogInAndLaterLinesKeepTheirNumbers) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    ASSERT_TRUE(tmp.write("script", "valdrex\npw\nenable\nbogus\n"));
    Host::Result r = Host::run(
        {"--simulator", "--auth", "--password-env", "VX_PW", "--batch", tmp.file("script")},
        {"VX_PW=pw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vx-cli-host: " + tmp.file("script") +
                         ":4: bogus: Command not found (code 5)\n");
    EXPECT_NE(r.out.find("Password:"), std::string::npos) << r.out;
    // `enable` follows the first prompt directly, so the name and password were not also run as
    // commands.
    EXPECT_NE(r.out.find("Valdrex>enable\r\nValdrex#bogus"), std::string::npos) << r.out;
}

// A failed login used to go on reading the script's lines as the next
// names and passwords, and a script whose login failed once could exit 0
// with nothing on standard error.  The run now ends at the first failed
// attempt, naming the password's line (never its text).
TEST(BatchLogin, AFailedLoginEndsTheRunNamingItsLine) {
    Host::Result r = Host::run({"--simulator", "--auth", "--password-env", "VX_PW"}, {"VX_PW=pw"},
                               std::string("valdrex\nx\nvaldrex\ny\nvaldrex\nz\nenable\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vx-cli-host: stdin:2: login failed\n");

    r = Host::run({"--password-env", "VX_PW", "--auth", "-e", "valdrex", "-e", "bad-guess", "-e",
                   "enable", "-e", "config"},
                  {"VX_PW=pw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vx-cli-host: -e:2: login failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("bad-guess"), std::string::npos) << r.err;
    // The echo shows one star for each of the nine characters of the password. The second `User:`
    // prompt is still printed, but the `enable` that follows is not taken as its answer.
    EXPECT_EQ(r.out, "User:valdrex\r\nPassword:*********\r\nLogin failed \r\nUser:\r\n");
}

TEST(BatchBanner, ShownOnlyWithALogo) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    // The file ends its line with a bare LF, while the output is expected with CR LF, so the
    // banner has its line end converted like the rest of the session.
    ASSERT_TRUE(tmp.write("logo", "== lab ==\n"));
    Host::Result r = batch({"--logo", tmp.file("logo"), "-e", "enable"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "== lab ==\r\nValdrex>enable\r\nValdrex#\r\n");
}

// --- The register window in a script ---------------------------------------------------

TEST(BatchWindow, RegistersByNameAndByAddressInBothRepeatingBlocks) {
    // NI_HV_PT_PORT_STATIC_CFG is 0xf3010100, its instance 2 at + 2 x 0x90;
    // DMA_SEC_DMA_LSO_VP_CTRL is 0xf3200000, its instance 2 at + 2 x 0xa0.
    Host::Result r = batch({"-e", "enable",
                            "-e", "config",
                            "-e", "reg_op write NI_HV_PT_PORT_STATIC_CFG.2 0x12345678",
                            "-e", "reg_op read 0xf3010220",
                            "-e", "reg_op write 0xf3200140 0xcafe 2",
                            "-e", "reg_op read DMA_SEC_DMA_LSO_VP_CTRL.2 3",
                            "-e", "reg_op field NI_HV_PT_PORT_STATIC_CFG.2 7 4 0x1f",
                            "-e", "reg_op field 0xf3010220 11 0",
                            "-e", "reg_op read NI_HV_PT_PORT_STATIC_CFG",
                            "-e", "reg_op read GLOBAL_SCRATCH.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The field write puts 0x1f into bits 7 to 4, which hold four bits, so only 0xf goes in:
    // 0x12345678 becomes 0x123456f8, and bits 11 to 0 then read 0x6f8. The write with count 2
    // fills 0xf3200140 and the next word, so a read of three words ends in a zero. A name without
    // a suffix is instance 0, which the write to instance 2 left at zero.
    EXPECT_EQ(r.out, "Valdrex>enable\r\n"
                     "Valdrex#config\r\n"
                     "Valdrex(config)#reg_op write NI_HV_PT_PORT_STATIC_CFG.2 0x12345678\r\n"
                     "Valdrex(config)#reg_op read 0xf3010220\r\n"
                     "\r\n"
                     "f3010220: 12345678 \r\n"
                     "Valdrex(config)#reg_op write 0xf3200140 0xcafe 2\r\n"
                     "Valdrex(config)#reg_op read DMA_SEC_DMA_LSO_VP_CTRL.2 3\r\n"
                     "\r\n"
                     "f3200140: 0000cafe 0000cafe 00000000 \r\n"
                     "Valdrex(config)#reg_op field NI_HV_PT_PORT_STATIC_CFG.2 7 4 0x1f\r\n"
                     "Valdrex(config)#reg_op field 0xf3010220 11 0\r\n"
                     "\r\n"
                     "f3010220[11-0]: 000006f8 \r\n"
                     "Valdrex(config)#reg_op read NI_HV_PT_PORT_STATIC_CFG\r\n"
                     "\r\n"
                     "f3010100: 00000000 \r\n"
                     "Valdrex(config)#reg_op read GLOBAL_SCRATCH.2\r\n"
                     "\r\n"
                     "f3000004: 00000000 \r\n"
                     "Valdrex(config)#\r\n");
}

TEST(BatchWindow, NamesFromAFileOfTheUsersOwn) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    // One line holds a name and its address. The test writes by the name and reads by the address,
    // so it passes only if both reach the same register.
    ASSERT_TRUE(tmp.write("reg.txt", "MY_REG 0xf3000010\n"));
    Host::Result r = batch({"--reg-names", tmp.file("reg.txt"), "-e", "enable", "-e", "config",
                            "-e", "reg_op write MY_REG 7", "-e", "reg_op read 0xf3000010"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("f3000010: 00000007 \r\n"), std::string::npos) << r.out;
}

// --- State kept across runs ----------------------------------------------------------------

TEST(BatchState, RegistersAndWindowGoOnInTheNextRun) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    // The folder is not made here: the host creates it, along with the store and the window file
    // checked below.
    std::string state = tmp.file("state");
    const std::string notice =
        "vx-cli-host: hardware commands go to the chip simulator (state in " + state + ")\n";
    Host::Result first = Host::run({"--verbose", "--state", state, "-e", "enable", "-e", "config", "-e",
                                    "reg_op write DMA_SEC_DMA_LSO_VP_STATUS.2 0xbeef", "-e", "aal",
                                    "-e", "l2_cls", "-e", "ipv6_short_key 0 ipv6_da 5 3 7"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, notice);
    // Only the command register is in this file; the reg_op write goes to the window file instead.
    // The arguments are the device 0, the entry 5, the index 3 and the value, stored in hex.
    EXPECT_EQ(tmp.read("state/store.txt"),
              "# The simulator's registers: one set command a line.\n"
              "cli_aal_l2_cls_ipv6_short_key_cfg_ipv6_da_set 0 5 3 0x7\n");
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("state/store.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(tmp.file("state/window").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, static_cast<off_t>(CLI_REG_WINDOW_END));

    // A new process with the same folder. 0xf3200144 is where the first run's write to
    // DMA_SEC_DMA_LSO_VP_STATUS.2 went, one word past DMA_SEC_DMA_LSO_VP_CTRL.2 at 0xf3200140.
    Host::Result second =
        Host::run({"--state", state, "-e", "enable", "-e", "config", "-e",
                   "reg_op read 0xf3200144", "-e", "aal", "-e", "l2_cls", "-e",
                   "show ipv6_short_key 0 5", "-e", "show ipv6_short_key 0 6"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("\r\nf3200144: 0000beef \r\n"), std::string::npos) << second.out;
    std::size_t five = second.out.find("l2_cls_ipv6_short_key: device 0, entry_id 5\r\n");
    std::size_t six = second.out.find("l2_cls_ipv6_short_key: device 0, entry_id 6\r\n");
    ASSERT_NE(five, std::string::npos) << second.out;
    ASSERT_NE(six, std::string::npos) << second.out;
    std::string da3 = "  ipv6_da[3]             = ";
    // The search starts at the heading of its entry, as both entries print the same label. The 16
    // characters are the value, its decimal form and the CR LF. Entry 6 has to read zero, which
    // shows that the stored value came back to entry 5 alone.
    EXPECT_EQ(second.out.substr(second.out.find(da3, five), da3.size() + 16),
              da3 + "0x00000007 (7)\r\n");
    EXPECT_EQ(second.out.substr(second.out.find(da3, six), da3.size() + 16),
              da3 + "0x00000000 (0)\r\n");
}

TEST(BatchState, BrokenStoreStopsTheHostNamingTheLine) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    // Mode 0700 matters: a folder that others can write to is refused, and the test would then see
    // that error and not the one about the store.
    ASSERT_EQ(::mkdir(tmp.file("state").c_str(), 0700), 0);
    ASSERT_TRUE(tmp.write("state/store.txt", "cli_aal_l3_tm_es_ena_ena_set 0 5\nnonsense 1\n"));
    Host::Result r = Host::run({"--state", tmp.file("state"), "-e", "enable"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vx-cli-host: " + tmp.file("state") +
                         "/store.txt: line 2: 'nonsense' is not a set command\n");
    EXPECT_EQ(r.out, "");
    // The store is left as it was.
    EXPECT_EQ(tmp.read("state/store.txt"), "cli_aal_l3_tm_es_ena_ena_set 0 5\nnonsense 1\n");
}

TEST(BatchState, PlantedLinksAndOpenFoldersAreRefused) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    ASSERT_EQ(::mkdir(tmp.file("state").c_str(), 0700), 0);
    ASSERT_TRUE(tmp.write("victim", "keep"));
    // The link stands where the host keeps its window file. Had the host followed it, the register
    // window would have been written over `victim`, whose text is checked afterwards.
    ASSERT_EQ(::symlink(tmp.file("victim").c_str(), tmp.file("state/window").c_str()), 0);
    Host::Result r = Host::run({"--state", tmp.file("state"), "-e", "enable"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the register window 'window' is a symbolic link"), std::string::npos)
        << r.err;
    EXPECT_EQ(tmp.read("victim"), "keep");

    ASSERT_EQ(::mkdir(tmp.file("open").c_str(), 0700), 0);
    // mkdir's mode is reduced by the umask, for example from 0777 to 0755 with 022, so the open
    // mode has to be set by a separate chmod.
    ASSERT_EQ(::chmod(tmp.file("open").c_str(), 0777), 0);
    r = Host::run({"--state", tmp.file("open"), "-e", "enable"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("must belong to this user and be writable by no one else"),
              std::string::npos)
        << r.err;
}

TEST(BatchState, OneHostAtATimeOnAFolder) {
    TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    Host serving;
    // Port 0 lets the system choose a free port, so that tests running side by side do not
    // collide. The assertion on the port makes sure that the first host is up before the second
    // one tries the folder.
    ASSERT_TRUE(serving.start({"--state", tmp.file("state"), "--no-console", "--telnet", "0"}));
    ASSERT_NE(serving.telnet_port(), 0) << serving.err().got();
    Host::Result r = Host::run({"--state", tmp.file("state"), "-e", "enable"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vx-cli-host: the state folder '" + tmp.file("state") +
                         "' is in use by another host\n");
    EXPECT_TRUE(serving.signal(SIGTERM));
    EXPECT_EQ(serving.wait(), 0);
}

// --- Where the hardware commands go --------------------------------------------------------

TEST(BatchBackend, WithoutTheDeviceTheSimulatorAnswersAndSaysSo) {
    // Without --simulator the host chooses for itself, and this test expects the choice made when
    // there is no device.
    if (device_present())
        GTEST_SKIP() << "this machine has the kernel command device";
    Host::Result r = Host::run(
        {"-v", "-e", "enable", "-e", "config", "-e", "aal", "-e", "l3_tm", "-e", "show es_ena 0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vx-cli-host: hardware commands go to the chip simulator (no "
                     "/dev/valdrex-cli-dev)\n");
    EXPECT_NE(r.out.find("l3_tm_es_ena: device 0\r\n"), std::string::npos) << r.out;
    // Without -v, standard error holds nothing but errors.
    r = Host::run({"-e", "enable", "-e", "config", "-e", "aal", "-e", "l3_tm", "-e", "show es_ena 0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("l3_tm_es_ena: device 0\r\n"), std::string::npos) << r.out;
}

TEST(BatchBackend, DeviceForcedFailsWithoutIt) {
    if (device_present())
        GTEST_SKIP() << "this machine has the kernel command device";
    Host::Result r = Host::run({"--device", "-e", "enable", "-e", "config", "-e", "aal", "-e",
                                "l3_tm", "-e", "show es_ena 0"});
    // The missing device is noticed only by the first command that needs it: the four lines before
    // it pass, so this is a failed line with status 1 and not a host that refuses to start.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vx-cli-host: -e:5: show es_ena 0: CLI ioctl error (code 7)\n");
}

// --- The lines as the host reads them --------------------------------------------------------

TEST(BatchLines, LineEndsLongLinesAndTheLastLineFromADescriptor) {
    // More than one read's worth, with a line longer than the editor takes
    // that spans reads.
    std::string text;
    // Odd lines end in LF and even ones in CR LF, so both kinds also fall at differing places
    // within the reads.
    for (int i = 1; i <= 600; ++i)
        text += "line " + std::to_string(i) + (i % 2 == 0 ? "\r\n" : "\n");
    text += std::string(5000, 'x') + "\n";
    text += std::string(512, 'y') + "\r\n"; // exactly as long as it may be
    text += "\r\n\nend";
    int fd = ::memfd_create("lines", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(vx_test::write_all(fd, text));
    // Writing moved the descriptor's offset to the end, and a reader starting there would find
    // nothing.
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

    vx_host::LineSource lines(fd);
    vx_host::LineSource::Line line;
    for (unsigned i = 1; i <= 600; ++i) {
        ASSERT_TRUE(lines.next(line));
        EXPECT_EQ(line.number, i);
        EXPECT_EQ(line.text, "line " + std::to_string(i));
        EXPECT_FALSE(line.too_long);
    }
    // A line that is too long is still one line: its first 512 characters are kept, the rest is
    // dropped, and the next call starts after its line end.
    ASSERT_TRUE(lines.next(line));
    EXPECT_TRUE(line.too_long);
    EXPECT_EQ(line.text, std::string(512, 'x'));
    ASSERT_TRUE(lines.next(line));
    // The limit does not count the CR LF: 512 characters and a line end are still accepted.
    EXPECT_FALSE(line.too_long);
    EXPECT_EQ(line.text, std::string(512, 'y'));
    for (const char *expected : {"", "", "end"}) {
        ASSERT_TRUE(lines.next(line));
        EXPECT_EQ(line.text, expected);
    }
    // Blank lines are handed out and counted: 600 numbered lines, the two long ones, two blank
    // ones and `end` make 605. That is what keeps the numbers in error messages in step with the
    // file.
    EXPECT_EQ(line.number, 605u);
    EXPECT_FALSE(lines.next(line));
    EXPECT_EQ(lines.error(), "");
    ::close(fd);
}

} // namespace
