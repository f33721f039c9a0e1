// The kernel command channel: one request block per forwarded command, sent
// to the kernel command device (or to the channel a host installed), and
// the driver's text printed to the session.
#include "vx-cli/cli_ioctl.h"

#include <fcntl.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "core/check.hpp"
#include "hw/sys.hpp"
#include "vx-cli/cli_shell.h"

// The block is shared with the kernel driver byte for byte.
static_assert(std::is_standard_layout_v<cli_ioctl_req_t>);
static_assert(sizeof(cli_ioctl_req_t) == 8808);
static_assert(offsetof(cli_ioctl_req_t, ret_code) == 0);
static_assert(offsetof(cli_ioctl_req_t, out_buf) == 4);
static_assert(offsetof(cli_ioctl_req_t, cmd_name) == 8196);
static_assert(offsetof(cli_ioctl_req_t, argc) == 8324);
static_assert(offsetof(cli_ioctl_req_t, argv) == 8328);

namespace {

constexpr cli_err_t kIoctlError = 7;
constexpr char kDevicePath[] = "/dev/" CLI_IOCTL_DEV_NAME;

// The host channel; both pointers change together, so that a request never
// sees one channel's function with another's context.  Every forwarded
// command reads them, a host rarely changes them: the readers take no lock
// but check a sequence count that the writer (under its lock) makes odd
// while it changes the pair, and read again when it moved.
struct channel {
    cli_cmd_ioctl_channel_fn fn = nullptr;
    void *ctx = nullptr;
};
std::mutex g_channel_mutex;
std::atomic<uint64_t> g_channel_seq{0};
std::atomic<cli_cmd_ioctl_channel_fn> g_channel_fn{nullptr};
std::atomic<void *> g_channel_ctx{nullptr};

// The pair's loads acquire: a reader that sees a new pointer sees the odd
// count stored before it, so its second look at the count tells.
channel current_channel() noexcept {
    for (;;) {
        const uint64_t before = g_channel_seq.load(std::memory_order_acquire);
        channel ch{g_channel_fn.load(std::memory_order_acquire),
                   g_channel_ctx.load(std::memory_order_acquire)};
        if ((before & 1) == 0 && g_channel_seq.load(std::memory_order_relaxed) == before)
            return ch;
    }
}

void set_channel(const channel &ch) noexcept {
    std::lock_guard<std::mutex> lock(g_channel_mutex);
    const uint64_t seq = g_channel_seq.load(std::memory_order_relaxed);
    g_channel_seq.store(seq + 1, std::memory_order_relaxed);
    g_channel_fn.store(ch.fn, std::memory_order_release);
    g_channel_ctx.store(ch.ctx, std::memory_order_release);
    g_channel_seq.store(seq + 2, std::memory_order_release);
}

// Copies at most size - 1 bytes of text into a zeroed field, so that the
// field always ends in a zero byte.
void copy_field(char *field, std::size_t size, const char *text) noexcept {
    if (text != nullptr)
        std::memcpy(field, text, strnlen(text, size - 1));
}

// Hands the block to the device; false when it was not handled.
bool send_to_device(cli_ioctl_req_t *req) noexcept {
    const auto &sys = cli::detail::sys();
    int fd = sys.open(kDevicePath, O_RDWR);
    if (fd < 0)
        return false;
    bool handled = sys.ioctl(fd, CLI_IOCTL_REQUEST, req) == 0;
    sys.close(fd);
    return handled;
}

} // namespace

extern "C" {

uint32_t cli_cmd_ioctl(cli_shell_t *shell, const char *name, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(shell != nullptr && name != nullptr && (argc == 0 || argv != nullptr),
                  kIoctlError);
    cli_ioctl_req_t req;
    std::memset(&req, 0, sizeof(req));
    copy_field(req.cmd_name, sizeof(req.cmd_name), name);
    // The block has 15 slots; the count says how many the driver may read,
    // so it never exceeds them.
    req.argc = argc < CLI_IOCTL_ARGS_MAX ? argc : CLI_IOCTL_ARGS_MAX;
    for (uint32_t i = 0; i < req.argc; ++i)
        copy_field(req.argv[i], sizeof(req.argv[i]), argv[i]);

    channel ch = current_channel();
    bool handled = ch.fn != nullptr ? ch.fn(&req, ch.ctx) == 0 : send_to_device(&req);
    if (!handled)
        return kIoctlError;
    // A driver that fills all of out_buf leaves no terminating zero: the
    // precision keeps the print inside the field.  An empty answer prints
    // nothing, and goes without the formatting.
    if (req.out_buf[0] != '\0')
        cli_print(shell, "%.*s", static_cast<int>(sizeof(req.out_buf)), req.out_buf);
    return req.ret_code;
}

void cli_cmd_ioctl_channel_set(cli_cmd_ioctl_channel_fn fn, void *ctx) noexcept {
    set_channel({fn, fn != nullptr ? ctx : nullptr});
}

cli_err_t register_kern_read(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    return cli_cmd_ioctl(shell, "register_kern_read", argc, argv);
}

cli_err_t register_kern_write(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    return cli_cmd_ioctl(shell, "register_kern_write", argc, argv);
}

const cli_cmd_entry_t register_kern_read_cmd = {
    register_kern_read, "reg_op read  <0-0xffffffff> [<1-65535>]",
    "Register operate\nRead register\nRegister address\nHow many words do you want to read\n"};
const cli_cmd_entry_t register_kern_write_cmd = {
    register_kern_write, "reg_op write <0-0xffffffff> <0-0xffffffff> [<1-65535>]",
    "Register operate\nWrite register\nRegister address\nRegister value\n"
    "How many words do you want to write\n"};

} // extern "C"
