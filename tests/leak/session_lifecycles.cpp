// Whole session lifecycles for the leak check (tools/leak-check.sh runs
// this under valgrind): sessions start, log in, run commands of every kind,
// end by logout, by the end of their input and by the idle timeout, and
// their shells are deleted.  Afterwards nothing may be left allocated but
// the registry, which lives for the process by design: what
// vx_leak_build_registry() built, and the candidate indexes that sessions
// build (tools/valgrind/registry.supp names both).
//
//   leak_sessions product   sessions on the product configuration (no login)
//   leak_sessions login     sessions that log in with accounts
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/product.hpp"
#include "vx-cli/cli.h"

namespace {

// Runs one cli_main on memory streams; the output is discarded, or shown on
// standard error when VX_LEAK_SHOW is set.  fire_at: see vx_fuzz::key_stream.
void run(const std::string &keys, int32_t single = 1, std::size_t fire_at = SIZE_MAX) {
    FILE *in = fire_at == SIZE_MAX
                   ? fmemopen(const_cast<char *>(keys.data()), keys.size(), "r")
                   : vx_fuzz::key_stream(reinterpret_cast<const uint8_t *>(keys.data()), keys.size(),
                                         fire_at);
    char *buf = nullptr;
    std::size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    if (in == nullptr || out == nullptr)
        std::abort();
    cli_main(single, in, out);
    std::fclose(in);
    std::fclose(out);
    if (std::getenv("VX_LEAK_SHOW") != nullptr)
        std::fwrite(buf, 1, len, stderr);
    std::free(buf);
}

} // namespace

// Builds the registry (the initialisation and every registration).  Its
// frame is on the stack of every allocation made beneath it, in every build
// type and with every compiler (never inlined, and no tail call): the
// suppressions name this function, and every block allocated beneath it
// that is still reachable at the end is the registry, whatever the
// optimiser made of the library's own functions.  (They once named the
// library's allocation functions, which an optimised build inlines: every
// registry block was then reported.)
extern "C" [[gnu::noinline]] int vx_leak_build_registry(int (*build)()) {
    int rc = build();
    asm volatile("" ::: "memory"); // the call is not the last thing done
    return rc;
}

namespace {

const char kUp[] = "\x1b[A";
const char kDown[] = "\x1b[B";
const char kLeft[] = "\x1b[D";

int product() {
    vx_leak_build_registry([] {
        vx_fuzz::product_setup();
        return 0;
    });
    const std::string to_module = "enable\rconfig\raal\rni_l2\r";
    // Logout after navigation, help, completion, listings and history.
    run(to_module + "?\tshow ni_xaui_xgrs_stats 1\rni_xge_pause_mac_addr 1 2 00:11:22:aa:bb:cc\r"
                    "ni_xge\t\t?\r\x03list\rhistory\r" +
        std::string(kUp) + kUp + kDown + "\rexit\rexit\rend\rlogout\r");
    // The end of the input, with forwarded commands whose driver fails,
    // fills its whole text or answers with an error code.
    run(to_module + "ni_xaui_mac_ctrl 2 rs_rmtfault_en 1\rni_xaui_mac_ctrl 3 tx2rx 0\r"
                    "show ni_xge_pcs_status 1 1\rsh ni_xge_pcs_status 0xf 7\rshow ni_xaui_xgrs_stats 4\r"
                    "foo\rni_x\r");
    // Register commands on the stand-in window, by address and by name.
    run("enable\rconfig\rreg_op read 0xf3000000 4\rreg_op write NI_HV_PT_CTRL.2 5 3\r"
        "reg_op field 0xf3000010 7 4\rreg_op field 0xf3000010 7 4 9\rreg_op read L2FE_LAST 9\r"
        "reg_op read NOADDR\rlogout\r");
    // Accounts: add, change a password (three prompted answers), delete.
    run("enable\rconfig\ruser add 2 op secret\ruser passwd op\rsecret\rnew\rnew\r"
        "user passwd op\rwrong\ra\rb\ruser del op\ruser del op\ruser debug 1 7\rlogout\r");
    // Editing: cursor moves, kill and yank, an overlong line, errors with
    // the display off and on.
    run("show error 0\renable\rconfig\rshow error 7\rshow\rshow error 1\rsho er\x01\x05" +
        std::string(kLeft) + kLeft + "\x0b\x19\x19\r" + std::string(600, 'x') + "\r" +
        std::string(300, ' ') + "sh\t\rlogout\r");
    // The idle timeout, while a line is typed and while a password is asked.
    run("enable\rconfig\raal\rni_l2\rshow ni_xaui_xgrs_stats 1\r", 1, 30);
    run("enable\rconfig\ruser passwd valdrex\rold\rnew\rnew\r", 1, 40);
    // Several sessions on one input, one after another.
    cli_console_exit_disable();
    run("enable\rlogout\rconfig\rlogout\renable\rconfig\raal\r", 0);
    vx_fuzz::product_teardown();
    return 0;
}

int login() {
    if (vx_leak_build_registry([] {
            return cli_user_builtin_password_set("builtin-pw") != 0 || cli_init(3, 1) != 0 ? 1 : 0;
        }) != 0)
        return 1;
    cli_console_exit_disable();
    // A failed login (three wrong passwords), the built-in account, a new
    // account of lower privilege that logs in next, and an input that ends
    // at the password prompt.
    run("valdrex\rwrong\rvaldrex\rwrong2\rnobody\rx\r");
    run("valdrex\rbuiltin-pw\renable\rconfig\ruser add 1 guest guest-pw\rlogout\r"
        "guest\rguest-pw\renable\rconfig\rlist\rlogout\r"
        "valdrex\r",
        0);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "product") == 0)
        return product();
    if (argc == 2 && std::strcmp(argv[1], "login") == 0)
        return login();
    std::fprintf(stderr, "usage: %s product|login\n", argv[0]);
    return 2;
}
