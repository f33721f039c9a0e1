// The SSH component's own part of a session's path, without a connection:
// the streams between a channel and the session (the client's bytes in
// packets of any size, CR, LF and CR LF as Enter, output through a client
// window of any size) and the text of "exec" as a script, on the product
// configuration of support/product.hpp.
//
// The first byte chooses how:
//   bit 0     "exec": the rest is the command text; else the client's bytes
//             on a "shell" channel
//   bits 1-3  n: the client's bytes come in packets of 2^n - 1 bytes
//             (n = 0: one packet)
//   bits 4-6  m: the client's window opens 13 * m bytes at a time (m = 0:
//             without a limit)
// The rest, at most 4 KB, is the text.  Every input runs twice, once in one
// packet through an unlimited window and once as the flags say: the session
// must see and print exactly the same either way, but for the bells of keys
// refused by a full line, which ring once per run in one block read (so a
// run of bells counts as one).  A script's status must
// agree with its report, and its output must end with the line end after
// its last prompt (a script holding a NUL is refused whole: no output).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "ssh/channel_session.hpp"
#include "support/fake_port.hpp"
#include "support/product.hpp"
#include "vx-cli/cli_user.h"

namespace {

struct Outcome {
    std::string sent;
    int status;
    std::string report;
};

// A run of bells as one bell.
std::string one_bell_per_run(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c != '\a' || out.empty() || out.back() != '\a')
            out.push_back(c);
    }
    return out;
}

Outcome run(const std::string &text, bool exec, std::size_t packet, std::size_t window) {
    vx_fuzz::product_reset();
    std::deque<std::string> chunks;
    if (!exec) {
        for (std::size_t at = 0; at < text.size(); at += packet)
            chunks.push_back(text.substr(at, packet));
    }
    vx_test::FakePort port(std::move(chunks));
    if (window != 0)
        port.set_window_per_pump(window);
    cli::ssh::channel_session::setup setup;
    setup.privilege = CLI_PRI_HIGHEST;
    setup.send_timeout_ms = 0;
    if (exec)
        setup.command = text;
    cli::ssh::channel_session session(port, setup);
    session.run();
    return {port.sent(), session.exit_status(), session.report()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr std::size_t kMaxText = 4096;
    if (size == 0 || size - 1 > kMaxText)
        return 0;
    vx_fuzz::product_setup();
    const uint8_t flags = data[0];
    const bool exec = (flags & 1) != 0;
    const unsigned n = (flags >> 1) & 7;
    const std::size_t packet = n == 0 ? kMaxText : (std::size_t{1} << n) - 1;
    const std::size_t window = 13u * ((flags >> 4) & 7);
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    Outcome plain = run(text, exec, kMaxText, 0);
    Outcome shaped = run(text, exec, packet, window);
    vx_fuzz::require(one_bell_per_run(plain.sent) == one_bell_per_run(shaped.sent));
    vx_fuzz::require(plain.status == shaped.status && plain.report == shaped.report);
    if (exec) {
        vx_fuzz::require((plain.status == 0) == plain.report.empty());
        if (text.find('\0') != std::string::npos)
            vx_fuzz::require(plain.sent.empty() && plain.status == 1);
        else
            vx_fuzz::require(plain.sent.size() >= 2 &&
                             plain.sent.compare(plain.sent.size() - 2, 2, "\r\n") == 0);
    }
    return 0;
}
