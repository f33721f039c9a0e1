// The console transport: a session on the process's standard input and
// output with the terminal in raw mode, and the thread that runs it.
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "core/check.hpp"
#include "core/status.hpp"
#include "transport/console_size.hpp"
#include "transport/server_ops.hpp"
#include "vx-cli/cli_server.h"
#include "vx-cli/cli_shell.h"

using cli::detail::code;
using cli::detail::status;

namespace {

// Raised by every cli_console_accept(); never reset.
std::atomic<uint32_t> accept_count{0};

// Raw mode for the line editor: every byte reaches it as typed (Enter as
// CR, Ctrl-C as 3, Ctrl-S/Ctrl-Q and Ctrl-Z too), one byte per read, and
// the driver adds CR to every LF written.  The control flags, the speeds
// and the other control characters stay as the terminal had them.
void make_raw(struct termios &t) noexcept {
    t.c_iflag = 0;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = 0;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

} // namespace

extern "C" {

struct termios default_termios;

void cli_init_console_server(cli_server_ops_t *ops) noexcept {
    CLI_CHECK_ARG_VOID(ops != nullptr);
    cli::detail::set_server_ops(*ops, cli_console_init, cli_console_open, cli_console_close,
                                cli_console_accept);
}

int32_t cli_console_init(void) noexcept {
    return 0;
}

int32_t cli_console_accept(int32_t) noexcept {
    return accept_count.fetch_add(1, std::memory_order_relaxed) == 0 ? 1 : 0;
}

uint32_t cli_console_open(int32_t, FILE **in, FILE **out) noexcept {
    CLI_CHECK_ARG(in != nullptr && out != nullptr, code(status::bad_argument));
    *in = stdin;
    *out = stdout;
    // The window's size, when the output is a terminal (for the pager).
    cli::detail::console_size_open(stdin, fileno(stdout));
    int fd = fileno(stdin);
    // Input that is not a terminal (a pipe, a file) is read as it is.
    if (tcgetattr(fd, &default_termios) != 0)
        return 0;
    struct termios raw;
    if (tcgetattr(fd, &raw) != 0)
        return 0;
    make_raw(raw);
    // TCSAFLUSH: pending output goes out first, and keys typed before the
    // session are dropped rather than run as its first line.
    tcsetattr(fd, TCSAFLUSH, &raw);
    return 0;
}

void cli_console_close(int32_t, FILE **in, FILE **) noexcept {
    CLI_CHECK_ARG_VOID(in != nullptr && *in != nullptr);
    cli::detail::console_size_close();
    // Fails without effect when the input is not a terminal.
    tcsetattr(fileno(*in), TCSAFLUSH, &default_termios);
}

void *cli_console(void *) noexcept {
    cli_server_ops_t ops;
    cli_init_console_server(&ops);
    FILE *in = nullptr;
    FILE *out = nullptr;
    int32_t listener = ops.init();
    int32_t session = ops.accept(listener);
    ops.open(session, &in, &out);
    cli_main(0, in, out);
    ops.close(session, &in, &out);
    return nullptr;
}

void cli_server_start(uint8_t) noexcept {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, cli_console, nullptr) != 0)
        return;
    pthread_join(thread, nullptr);
}

} // extern "C"
