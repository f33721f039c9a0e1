// The kernel command channel: the request block as the driver receives it,
// the printing of the answer, the device path and the host channel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hw/fake_driver.hpp"
#include "hw/sys.hpp"
#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::FakeDriver;
using vx_test::Session;

// Compares raw bytes, so it covers unused tails that a string comparison would stop short of. A
// length of 0 gives true.
bool all_zero(const void *p, std::size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

// The shell made in SetUp() writes to session, so a test reads printed answers from session.out().
// A test that creates no FakeDriver and replaces no system call goes to the real device path.
class Channel : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(3, 0), 0u);
        shell = cli_shell_new(session.in(), session.out_stream());
        ASSERT_NE(shell, nullptr);
    }
    void TearDown() override {
        cli_shell_delete(shell);
        // Some tests put their fakes into sys(); without this reset the next test would still call
        // them.
        cli::detail::sys_reset();
    }
    // The arguments are taken by value because argv needs writable char pointers, and these stay
    // valid until the call returns. An empty list sends a count of 0.
    uint32_t send(const char *name, std::vector<std::string> args) {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        return cli_cmd_ioctl(shell, name, static_cast<uint32_t>(argv.size()), argv.data());
    }
    Session session;
    cli_shell_t *shell = nullptr;
};

TEST_F(Channel, TheDriverSeesAZeroedBlockWithOnlyNameAndArguments) {
    FakeDriver driver;
    // The first answer leaves text and a code behind on the stack; the next
    // request must not carry them.
    driver.ret_code = 9;
    // answer() copies the text with its terminating zero and no length check, so a text must fit
    // out_buf: 4001 of its 8192 bytes here.
    driver.text = std::string(4000, 'q');
    send("cli_aal_l3_tm_es_ena_ena_set", {"1", "5"});
    driver.ret_code = 0;
    driver.text.clear();
    send("cli_aal_xcvr_status_get", {});

    ASSERT_EQ(driver.seen.size(), 2u);
    EXPECT_EQ(driver.name(0), "cli_aal_l3_tm_es_ena_ena_set");
    EXPECT_EQ(driver.args(0), (std::vector<std::string>{"1", "5"}));
    EXPECT_EQ(driver.seen[0].argc, 2u);

    // FakeDriver copies the block before it writes its answer, so ret_code and out_buf here are
    // what the sender put there.
    const cli_ioctl_req_t &req = driver.seen[1];
    EXPECT_EQ(req.ret_code, 0u);
    EXPECT_TRUE(all_zero(req.out_buf, sizeof(req.out_buf)));
    EXPECT_EQ(driver.name(1), "cli_aal_xcvr_status_get");
    // The first name is 28 characters long and this one 23, so a block that was reused without
    // clearing would still hold "a_set" behind the new name.
    const std::size_t n = std::strlen("cli_aal_xcvr_status_get");
    EXPECT_TRUE(all_zero(req.cmd_name + n, sizeof(req.cmd_name) - n));
    // No arguments: a count of 0 and fifteen all-zero slots.
    EXPECT_EQ(req.argc, 0u);
    EXPECT_TRUE(all_zero(req.argv, sizeof(req.argv)));
}

// The block as a driver built for the target reads it: fixed offsets in
// the native byte order, no padding, and bytes above 0x7F carried and
// printed as they are (plain char is signed on x86-64 and unsigned on
// AArch64: the suite runs on both).
TEST_F(Channel, TheBlockHasTheDriversLayoutAndCarriesEveryByte) {
    // The sizes add up without gaps: 4 for ret_code, 8192 for out_buf, 128 for cmd_name, 4 for
    // argc and 15 slots of 32 bytes make 8808.
    static_assert(sizeof(cli_ioctl_req_t) == 8808 && alignof(cli_ioctl_req_t) == 4);
    static_assert(
        offsetof(cli_ioctl_req_t, out_buf) == 4 && offsetof(cli_ioctl_req_t, cmd_name) == 8196 &&
        offsetof(cli_ioctl_req_t, argc) == 8324 && offsetof(cli_ioctl_req_t, argv) == 8328);
    FakeDriver driver;
    // Four different bytes, so a code read in the wrong byte order would come back as 0x04030201.
    driver.ret_code = 0x01020304;
    // A hex escape takes every hex digit that follows it, so each one here is followed by another
    // escape, by a character that is no hex digit or by the end of the string.
    driver.text = "\xc3\xa9t\xe9 \xff\x80";
    const std::string name = "cli_\xc3\xa9\xff";
    const std::string high(40, '\xe9');
    EXPECT_EQ(send(name.c_str(), {"\x80\xfe", high}), 0x01020304u);
    EXPECT_EQ(session.out(), driver.text);

    ASSERT_EQ(driver.seen.size(), 1u);
    // Reading through fixed offsets instead of members checks the block as the driver sees it. The
    // bytes are unsigned so that 0x80 compares equal whatever the sign of plain char.
    const auto *block = reinterpret_cast<const unsigned char *>(&driver.seen[0]);
    uint32_t argc = 0;
    std::memcpy(&argc, block + 8324, sizeof(argc));
    EXPECT_EQ(argc, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(block + 8196)), name);
    EXPECT_EQ(block[8328], 0x80);
    EXPECT_EQ(block[8329], 0xfe);
    EXPECT_EQ(block[8330], 0);
    // The second argument: 31 of its bytes, then zeros to the slot's end.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(block + 8328 + 32), 31),
              high.substr(0, 31));
    // From offset 8391, the last byte of the second slot, through the 13 unused slots: 1 + 416
    // bytes, which ends exactly at 8808.
    EXPECT_TRUE(all_zero(block + 8328 + 32 + 31, 1 + 13 * 32));
}

TEST_F(Channel, LongNamesAndArgumentsAreCutToTheirFields) {
    struct Case {
        std::size_t name_len, arg_len, want_name, want_arg;
    };
    // Each field keeps one byte for its zero, so 127 and 31 characters are the longest that fit.
    // The cases step over that limit: 128/32 is the first to lose a character.
    const Case cases[] = {
        {1, 1, 1, 1},       {127, 31, 127, 31}, {128, 32, 127, 31},
        {129, 33, 127, 31}, {400, 300, 127, 31},
    };
    FakeDriver driver;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.name_len) + "/" + std::to_string(c.arg_len));
        // One driver serves all cases, so its record is emptied to make seen[0] this case's
        // request.
        driver.seen.clear();
        std::string name;
        for (std::size_t i = 0; i < c.name_len; ++i)
            name += static_cast<char>('a' + i % 26);
        std::string arg(c.arg_len, '7');
        // The 'x' marks the start of the argument: keeping its last characters instead of its
        // first would lose it.
        arg[0] = 'x';
        // The second argument shows that an overlong first one does not spill into the next slot.
        send(name.c_str(), {arg, "tail"});
        ASSERT_EQ(driver.seen.size(), 1u);
        const cli_ioctl_req_t &req = driver.seen[0];
        EXPECT_EQ(driver.name(), name.substr(0, c.want_name));
        EXPECT_TRUE(all_zero(req.cmd_name + c.want_name, sizeof(req.cmd_name) - c.want_name));
        EXPECT_EQ(driver.args(), (std::vector<std::string>{arg.substr(0, c.want_arg), "tail"}));
        EXPECT_TRUE(all_zero(req.argv[0] + c.want_arg, CLI_IOCTL_ARG_SIZE - c.want_arg));
        EXPECT_TRUE(all_zero(req.argv[2], sizeof(req.argv) - 2 * CLI_IOCTL_ARG_SIZE));
    }
}

TEST_F(Channel, NoMoreThanFifteenArgumentsAreSentOrCounted) {
    FakeDriver driver;
    std::vector<std::string> args;
    for (int i = 0; i < 20; ++i)
        args.push_back("a" + std::to_string(i));
    send("many", args);
    ASSERT_EQ(driver.seen.size(), 1u);
    // The driver reads argc slots: the count never points past the block.
    EXPECT_EQ(driver.seen[0].argc, 15u);
    // args() stops at CLI_IOCTL_ARGS_MAX whatever argc says, so this comparison alone would not
    // notice a count of 20; the check of argc does.
    EXPECT_EQ(driver.args(), std::vector<std::string>(args.begin(), args.begin() + 15));
}

TEST_F(Channel, TheAnswerIsPrintedAsTextAndItsCodeReturned) {
    struct Case {
        const char *name;
        std::string text;
        bool fill_all;
        uint32_t ret_code;
        int32_t result;
        uint32_t want_rc;
        std::string want_out;
    };
    // A non-zero result outranks the driver's code: the last case answers 3 with result -1 and
    // must give 7. With result 0 the code passes through unchanged, even together with printed
    // text.
    const Case cases[] = {
        {"plain text, own line ends", "port 0: up\nport 1: down\n", false, 0, 0, 0,
         "port 0: up\nport 1: down\n"},
        {"a percent sign is no format", "100% %s %d %n\n", false, 0, 0, 0, "100% %s %d %n\n"},
        {"the code is returned with the text", "busy\r\n", false, 6, 0, 6, "busy\r\n"},
        {"a code beyond the table", "", false, 40, 0, 40, ""},
        {"no terminating zero: bounded by the field", "", true, 0, 0, 0, std::string(8192, 'x')},
        {"not handled: 7 and nothing printed", "ignored\n", false, 0, 1, 7, ""},
        {"not handled, negative", "ignored\n", false, 3, -1, 7, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own session, so want_out is compared with the output of this case
        // alone.
        Session s;
        cli_shell_t *sh = cli_shell_new(s.in(), s.out_stream());
        ASSERT_NE(sh, nullptr);
        FakeDriver driver;
        driver.text = c.text;
        driver.fill_all = c.fill_all;
        driver.ret_code = c.ret_code;
        driver.result = c.result;
        EXPECT_EQ(cli_cmd_ioctl(sh, "cli_aal_port_status_get", 0, nullptr), c.want_rc);
        EXPECT_EQ(s.out(), c.want_out);
        cli_shell_delete(sh);
    }
}

TEST_F(Channel, BadArgumentsAreRefusedWithTheAssertion) {
    FakeDriver driver;
    // The assertion lines go to the process's standard output, not to the shell's stream, and one
    // of the calls has no shell at all.
    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_cmd_ioctl(nullptr, "x", 0, nullptr), 7u);
    EXPECT_EQ(cli_cmd_ioctl(shell, nullptr, 0, nullptr), 7u);
    EXPECT_EQ(cli_cmd_ioctl(shell, "x", 1, nullptr), 7u);
    std::string out = testing::internal::GetCapturedStdout();
    // Three lines "cli_cmd_ioctl() _<line>_: assert fail".
    std::size_t lines = 0;
    // The line number inside the message is skipped by searching for the text on either side of
    // it. Advancing by one after a hit keeps find() from returning the same place again.
    for (std::size_t at = 0; (at = out.find("cli_cmd_ioctl() _", at)) != std::string::npos; ++at)
        if (out.find("_: assert fail\n", at) != std::string::npos)
            ++lines;
    EXPECT_EQ(lines, 3u) << out;
    EXPECT_TRUE(driver.seen.empty());
}

// The device path, watched through the system call seam.
struct DeviceLog {
    std::string path;
    int flags = -1;
    // fake_open() hands this number out and fake_ioctl() accepts no other. It is no real
    // descriptor, so close must be replaced along with the other two.
    int open_result = 42;
    std::vector<unsigned long> requests;
    int ioctl_result = 0;
    std::vector<int> closed;
    std::string name_seen;
};
// The replaced system calls are plain functions without a context argument, so they share this
// global. It outlives a test; each test that uses it assigns a fresh DeviceLog first.
DeviceLog g_dev;

int fake_open(const char *path, int flags) noexcept {
    g_dev.path = path;
    g_dev.flags = flags;
    return g_dev.open_result;
}
int fake_ioctl(int fd, unsigned long request, void *arg) noexcept {
    // A wrong descriptor is turned away before anything is logged, so it shows up as a missing
    // request.
    if (fd != g_dev.open_result)
        return -1;
    g_dev.requests.push_back(request);
    auto *req = static_cast<cli_ioctl_req_t *>(arg);
    g_dev.name_seen = req->cmd_name;
    // The answer is filled in even when ioctl_result reports a failure, so those cases prove that
    // its code and text are then ignored.
    req->ret_code = 8;
    std::strcpy(req->out_buf, "from the device\n");
    return g_dev.ioctl_result;
}
int fake_close(int fd) noexcept {
    // Kept as a list so that closing twice is seen as well as not closing.
    g_dev.closed.push_back(fd);
    return 0;
}

TEST_F(Channel, TheDeviceIsOpenedReadWriteAskedOnceAndClosed) {
    struct Case {
        const char *name;
        int open_result, ioctl_result;
        uint32_t want_rc;
        std::size_t want_requests;
        std::vector<int> want_closed;
        std::string want_out;
    };
    // A failed open must lead to neither a request nor a close. Once the device is open, it is
    // closed whether or not the request succeeds.
    const Case cases[] = {
        {"answered", 42, 0, 8, 1, {42}, "from the device\n"},
        {"the device cannot be opened", -1, 0, 7, 0, {}, ""},
        {"the request fails", 42, -1, 7, 1, {42}, ""},
        {"the request is not handled", 42, 1, 7, 1, {42}, ""},
    };
    cli::detail::sys().open = fake_open;
    cli::detail::sys().ioctl = fake_ioctl;
    cli::detail::sys().close = fake_close;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reset comes before the two results are set, as it would overwrite them with the
        // defaults 42 and 0.
        g_dev = DeviceLog{};
        g_dev.open_result = c.open_result;
        g_dev.ioctl_result = c.ioctl_result;
        Session s;
        cli_shell_t *sh = cli_shell_new(s.in(), s.out_stream());
        ASSERT_NE(sh, nullptr);
        EXPECT_EQ(cli_cmd_ioctl(sh, "cli_aal_mpcp_cfg_get", 0, nullptr), c.want_rc);
        EXPECT_EQ(g_dev.path, "/dev/valdrex-cli-dev");
        EXPECT_EQ(g_dev.flags, O_RDWR);
        // Builds the expected list from a count: empty for 0, a single 0x4301 for 1.
        EXPECT_EQ(g_dev.requests, std::vector<unsigned long>(c.want_requests, 0x4301ul));
        EXPECT_EQ(g_dev.name_seen, c.want_requests != 0 ? "cli_aal_mpcp_cfg_get" : "");
        EXPECT_EQ(g_dev.closed, c.want_closed);
        EXPECT_EQ(s.out(), c.want_out);
        cli_shell_delete(sh);
    }
}

TEST_F(Channel, ClearingTheChannelRestoresTheDevice) {
    cli::detail::sys().open = fake_open;
    cli::detail::sys().ioctl = fake_ioctl;
    cli::detail::sys().close = fake_close;
    g_dev = DeviceLog{};
    {
        // The block's end destroys the driver, whose destructor clears the channel. The return
        // codes tell the routes apart: 0 from the driver, 8 from fake_ioctl().
        FakeDriver driver;
        EXPECT_EQ(send("to_the_host", {}), 0u);
        EXPECT_EQ(driver.seen.size(), 1u);
        EXPECT_TRUE(g_dev.requests.empty());
    }
    EXPECT_EQ(send("to_the_device", {}), 8u);
    EXPECT_EQ(g_dev.name_seen, "to_the_device");
}

TEST_F(Channel, WithoutTheDeviceEveryForwardedCommandFailsWith7) {
    // No system call is replaced in this test, so on a machine with the device the outcome would
    // depend on a real driver.
    if (access("/dev/valdrex-cli-dev", F_OK) == 0)
        GTEST_SKIP() << "this machine has the kernel command device";
    EXPECT_EQ(send("cli_aal_l3_tm_es_ena_get", {"0"}), 7u);
    EXPECT_EQ(session.out(), "");
}

TEST_F(Channel, TheForwardedRegisterCommandsSendTheirOwnNames) {
    FakeDriver driver;
    char a[] = "0xf3000000", v[] = "0x5", n[] = "3";
    char *read_args[] = {a, n};
    char *write_args[] = {a, v, n};
    EXPECT_EQ(register_kern_read_cmd.handler, &register_kern_read);
    EXPECT_EQ(register_kern_write_cmd.handler, &register_kern_write);
    // The arguments must arrive as typed: the address stays the text "0xf3000000" and is not
    // converted on this side. The handler is called through its record, as checked above.
    EXPECT_EQ(register_kern_read_cmd.handler(shell, 2, read_args), 0u);
    EXPECT_EQ(register_kern_write_cmd.handler(shell, 3, write_args), 0u);
    ASSERT_EQ(driver.seen.size(), 2u);
    EXPECT_EQ(driver.name(0), "register_kern_read");
    EXPECT_EQ(driver.args(0), (std::vector<std::string>{"0xf3000000", "3"}));
    EXPECT_EQ(driver.name(1), "register_kern_write");
    EXPECT_EQ(driver.args(1), (std::vector<std::string>{"0xf3000000", "0x5", "3"}));
    EXPECT_STREQ(register_kern_read_cmd.syntax, "reg_op read  <0-0xffffffff> [<1-65535>]");
    EXPECT_STREQ(register_kern_read_cmd.help,
                 "Register operate\nRead register\nRegister address\n"
                 "How many words do you want to read\n");
    EXPECT_STREQ(register_kern_write_cmd.syntax,
                 "reg_op write <0-0xffffffff> <0-0xffffffff> [<1-65535>]");
    EXPECT_STREQ(register_kern_write_cmd.help,
                 "Register operate\nWrite register\nRegister address\nRegister value\n"
                 "How many words do you want to write\n");
}

// Two channels, each of which must always be called with its own context:
// a request that saw one channel's function with the other's context
// would count a mismatch.
struct Tagged {
    // Set before the threads start and only read afterwards, so it needs no lock; mismatches is
    // atomic because several senders may be inside the same channel at once.
    char tag;
    std::atomic<long> mismatches{0};
};
int32_t channel_a(cli_ioctl_req_t *, void *ctx) {
    auto *t = static_cast<Tagged *>(ctx);
    if (t->tag != 'a')
        t->mismatches++;
    // The block is left untouched, so its zeroed ret_code makes cli_cmd_ioctl() return 0, which is
    // what the senders' failure count relies on.
    return 0;
}
int32_t channel_b(cli_ioctl_req_t *, void *ctx) {
    auto *t = static_cast<Tagged *>(ctx);
    if (t->tag != 'b')
        t->mismatches++;
    return 0;
}

TEST_F(Channel, TheChannelChangesSafelyWhileSessionsSend) {
    Tagged a{'a'}, b{'b'};
    // A channel is in place before any sender starts; otherwise an early request would go to the
    // device and could count as a failure.
    cli_cmd_ioctl_channel_set(channel_a, &a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Starts with channel_b because channel_a is already set, so every step is a real change
        // of both function and context.
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2)
                cli_cmd_ioctl_channel_set(channel_a, &a);
            else
                cli_cmd_ioctl_channel_set(channel_b, &b);
        }
    });
    std::vector<std::thread> senders;
    std::atomic<long> failures{0};
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            // Each sender has its own session and shell, so what the threads share is the channel.
            Session s;
            cli_shell_t *sh = cli_shell_new(s.in(), s.out_stream());
            for (int i = 0; i < 5000; ++i)
                if (cli_cmd_ioctl(sh, "cli_aal_gpon_cfg_get", 0, nullptr) != 0)
                    failures++;
            cli_shell_delete(sh);
        });
    }
    // The senders are joined before the writer is told to stop, so the channel keeps changing
    // until the last request is done.
    for (std::thread &t : senders)
        t.join();
    stop = true;
    writer.join();
    // The contexts are locals of this test, so the channel must let go of them before they go out
    // of scope, and after the writer has ended, which could set one again.
    cli_cmd_ioctl_channel_set(nullptr, nullptr);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(a.mismatches.load() + b.mismatches.load(), 0);
}

} // namespace
