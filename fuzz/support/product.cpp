#include "support/product.hpp"

#include <crypt.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "auth/user.hpp"
#include "core/ctrl.hpp"
#include "core/node.hpp"
#include "hw/sys.hpp"
#include "term/size_feed.hpp"
#include "vx-cli/cli.h"

namespace vx_fuzz {
namespace {

// ---------------------------------------------------------------------------
// The kernel command channel.

uint64_t hash_bytes(uint64_t h, const char *p, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001b3ull;
    return h;
}

int32_t fake_driver(cli_ioctl_req_t *req, void *) {
    // The block as the library promises to build it: zeroed, a terminated
    // name, at most 15 arguments, every argument slot terminated.
    require(req->ret_code == 0);
    require(std::memchr(req->cmd_name, '\0', sizeof(req->cmd_name)) != nullptr);
    require(req->argc <= CLI_IOCTL_ARGS_MAX);
    for (const auto &arg : req->argv)
        require(std::memchr(arg, '\0', sizeof(arg)) != nullptr);

    uint64_t h = hash_bytes(0xcbf29ce484222325ull, req->cmd_name, std::strlen(req->cmd_name));
    for (uint32_t i = 0; i < req->argc; ++i)
        h = hash_bytes(h, req->argv[i], std::strlen(req->argv[i]));
    switch (h % 8) {
    case 0:
        return -1; // not handled, as a failing ioctl
    case 1:
        std::memset(req->out_buf, 'x', sizeof(req->out_buf)); // no terminating zero
        return 0;
    default:
        std::snprintf(req->out_buf, sizeof(req->out_buf), "%s: %u args\n%s", req->cmd_name,
                      req->argc, req->argc > 0 ? req->argv[0] : "");
        req->ret_code = static_cast<uint32_t>((h >> 8) % 16); // 15: a code without a message
        return 0;
    }
}

// ---------------------------------------------------------------------------
// The register window and the register name file.

constexpr const char *kMemDevice = "/vx-fuzz/mem";
void *g_window = MAP_FAILED;
std::string g_names_path;

int fake_open(const char *path, int) noexcept {
    if (std::strcmp(path, kMemDevice) == 0)
        return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    errno = ENOENT; // nothing else is opened, the kernel command device least of all
    return -1;
}

void *fake_mmap(void *, std::size_t length, int, int, int, off_t offset) noexcept {
    require(length == CLI_REG_WINDOW_SIZE && offset == CLI_REG_WINDOW_BASE);
    return g_window;
}

int fake_munmap(void *addr, std::size_t length) noexcept {
    require(addr == g_window && length == CLI_REG_WINDOW_SIZE);
    return 0; // the window stays for the next command
}

void remove_names_file() { ::unlink(g_names_path.c_str()); }

void write_names_file() {
    char path[] = "/tmp/vx-fuzz-reg-XXXXXX";
    int fd = mkstemp(path);
    require(fd >= 0);
    const char names[] = "NI_HV_PT_CTRL 0xf3000010 rw\n"
                         "DMA_SEC_DMA_LSO_VP_CFG\t0xf3100000\n"
                         "L2FE_LAST 0xf72ffffc\n"
                         "OUTSIDE 0x10000000\n"
                         "NOADDR\n";
    require(::write(fd, names, sizeof(names) - 1) == static_cast<ssize_t>(sizeof(names) - 1));
    ::close(fd);
    g_names_path = path;
    std::atexit(remove_names_file);
}

// ---------------------------------------------------------------------------
// "ssh-debug" without the console.

cli_err_t ssh_debug_stand_in(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    require(shell != nullptr && argc == 1 && argv != nullptr && argv[0] != nullptr &&
            argv[0][0] != '\0');
    return 0;
}

void replace_ssh_debug() {
    // The registered templates are read-only (the product's are constant
    // data): the node's command is replaced by a copy with the stand-in.
    static cli_cmd_t stand_in;
    int replaced = 0;
    for (uint32_t id = 0; id < cli::detail::g_node_count; ++id) {
        cli_node_t *node = cli_node_get_by_id(id);
        for (uint32_t i = 0; node->used && i < node->cmds.count; ++i) {
            auto *cmd = static_cast<cli_cmd_t *>(node->cmds.data[i]);
            if (cmd->handler == cli_ssh_debug) {
                stand_in = *cmd;
                stand_in.handler = ssh_debug_stand_in;
                cli_vector_set(&node->cmds, i, &stand_in);
                ++replaced;
            }
        }
    }
    require(replaced == 1);
}

// ---------------------------------------------------------------------------
// The session timer.

struct timer_state {
    cli_shell_t *shell = nullptr;
    cli_timeout_fn fire = nullptr;
    uint64_t live = 0;  // handle of the running timer, 0 for none
    uint64_t fired = 0; // handle of the last timer that fired
    uint64_t next = 0;
} g_timer;

uint64_t timer_start(uint32_t, cli_shell_t *shell, cli_timeout_fn fire) {
    require(shell != nullptr && fire != nullptr);
    g_timer.shell = shell;
    g_timer.fire = fire;
    g_timer.live = ++g_timer.next;
    return g_timer.live;
}

uint32_t timer_stop(uint64_t handle) {
    // A timer that has fired is never stopped afterwards.
    require(handle == 0 || handle != g_timer.fired);
    if (handle == g_timer.live)
        g_timer.live = 0;
    return 0;
}

std::size_t g_sunk = 0;            // bytes written to sink streams
std::size_t g_sunk_at_timeout = 0; // the same, right after the last timeout

void fire_timer() noexcept {
    if (g_timer.live == 0)
        return;
    g_timer.fired = g_timer.live;
    g_timer.live = 0;
    g_timer.fire(g_timer.shell);
    g_sunk_at_timeout = g_sunk;
}

// ---------------------------------------------------------------------------
// Streams.

struct key_source {
    const uint8_t *data;
    std::size_t size;
    std::size_t pos;
    std::size_t fire_at;
};

ssize_t read_keys(void *cookie, char *buf, std::size_t n) {
    auto *src = static_cast<key_source *>(cookie);
    if (src->pos == src->fire_at)
        fire_timer();
    if (n == 0 || src->pos >= src->size)
        return 0;
    buf[0] = static_cast<char>(src->data[src->pos++]);
    return 1;
}

int close_keys(void *cookie) {
    delete static_cast<key_source *>(cookie);
    return 0;
}

ssize_t write_sink(void *, const char *, std::size_t n) {
    g_sunk += n;
    return static_cast<ssize_t>(n);
}

cli_user_t g_accounts[CLI_USER_MAX];
bool g_ready = false;

} // namespace

void product_setup() noexcept {
    if (g_ready)
        return;
    cli_product_init();
    host_setup();
}

void host_setup() noexcept {
    if (g_ready)
        return;
    g_ready = true;
    cli_cmd_ioctl_channel_set(fake_driver, nullptr);

    g_window = ::mmap(nullptr, CLI_REG_WINDOW_SIZE, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    require(g_window != MAP_FAILED);
    auto &sys = cli::detail::sys();
    sys.open = fake_open;
    sys.mmap = fake_mmap;
    sys.munmap = fake_munmap;
    require(cli_reg_mem_device_set(kMemDevice) == 0);
    write_names_file();
    require(cli_reg_name_file_set(g_names_path.c_str()) == 0);

    replace_ssh_debug();
    cli_session_timer_set(timer_start, timer_stop);
    std::memcpy(g_accounts, cli::detail::table_entries(), sizeof(g_accounts));
}

void product_teardown() noexcept {
    if (!g_ready)
        return;
    cli_cmd_ioctl_channel_set(nullptr, nullptr);
    cli::detail::sys_reset();
    cli_reg_mem_device_set(nullptr);
    cli_reg_name_file_set(nullptr);
    ::munmap(g_window, CLI_REG_WINDOW_SIZE);
    g_window = MAP_FAILED;
    remove_names_file();
    g_names_path.clear();
    g_names_path.shrink_to_fit();
    cli_session_timer_set(nullptr, nullptr);
    // g_ready stays set: the configuration is built once per process.
}

void product_reset() noexcept {
    cli_shell_show_error_set(1);
    cli_shell_show_remote_set(0);
    // Accounts added or changed by an earlier input are forgotten.
    std::memcpy(cli::detail::table_entries(), g_accounts, sizeof(g_accounts));
    g_timer.live = 0;
    g_timer.fired = 0;
}

bool timer_running() noexcept { return g_timer.live != 0; }

std::size_t output_after_timeout() noexcept {
    return g_timer.fired != 0 ? g_sunk - g_sunk_at_timeout : 0;
}

FILE *key_stream(const uint8_t *data, std::size_t size, std::size_t fire_at) noexcept {
    auto *src = new key_source{data, size, 0, fire_at};
    FILE *f = fopencookie(src, "r", {read_keys, nullptr, nullptr, close_keys});
    require(f != nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

FILE *sink_stream() noexcept {
    FILE *f = fopencookie(nullptr, "w", {nullptr, write_sink, nullptr, nullptr});
    require(f != nullptr);
    return f;
}

void run_keys(const uint8_t *data, std::size_t size, uint16_t rows) noexcept {
    constexpr std::size_t kMaxKeys = 4096;
    if (size == 0)
        return;
    const uint8_t opts = data[0];
    const std::size_t n = size - 1 < kMaxKeys ? size - 1 : kMaxKeys;
    const std::size_t slot = opts & 0x3f;
    const std::size_t fire_at = slot == 0 ? SIZE_MAX : (slot - 1) * (slot - 1);
    const bool several = (opts & 0x80) != 0;
    if (opts & 0x40)
        cli_shell_show_error_set(0);

    FILE *in = key_stream(data + 1, n, fire_at);
    FILE *out = sink_stream();
    cli::detail::size_feed terminal;
    if (rows > 0) {
        terminal.publish(80, rows);
        cli::detail::feed_attach(in, &terminal);
    }
    cli::detail::g_ctrl.console_exit = several ? 0 : 1;
    cli_main(several ? 0 : 1, in, out);
    cli::detail::g_ctrl.console_exit = 1;
    if (rows > 0)
        cli::detail::feed_detach(&terminal);
    // Every session stopped its timer, or its timer fired: none outlives
    // the shell it would end.
    require(!timer_running());
    std::fclose(in);
    std::fclose(out);
    // A session that timed out prints nothing after its timeout message.
    if (!several)
        require(output_after_timeout() == 0);
}

} // namespace vx_fuzz

// The account commands hash passwords at the default method's default cost,
// tens of milliseconds each: an input that adds a user would run a hundred
// times slower than one that does not, and the fuzzer would spend its time
// hashing.  The fuzz binaries ask for the same method at its lowest cost;
// the library's code is unchanged and still makes and checks real digests.
extern "C" char *crypt_gensalt_rn(const char *prefix, unsigned long count, const char *rbytes,
                                  int nrbytes, char *output, int output_size) {
    using gensalt_fn = char *(*)(const char *, unsigned long, const char *, int, char *, int);
    static const auto real = reinterpret_cast<gensalt_fn>(dlsym(RTLD_NEXT, "crypt_gensalt_rn"));
    vx_fuzz::require(real != nullptr);
    return real(prefix != nullptr ? prefix : "$y$", count == 0 ? 1 : count, rbytes, nrbytes, output,
                output_size);
}
