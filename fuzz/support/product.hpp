// The product configuration for the fuzz targets, with everything that
// would reach outside the process replaced:
//
//   - the kernel command channel: a fake driver that answers every request
//     from its bytes (codes 0 to 15, short texts, or an out_buf filled to
//     the last byte) and traps on a request block the library should never
//     build;
//   - the register window: an anonymous mapping in place of /dev/mem, and a
//     small register name file of our own;
//   - "ssh-debug": its handler would hand the system console to any
//     terminal a fuzz input names and start dmesg after every command; a
//     stand-in that only checks its argument takes its place;
//   - the session timer: host callbacks that hand out handles, and an idle
//     timeout that an input may fire while a read waits for a key.
//
// Process-wide state that a session may change (the error display, the
// kernel-log relay, the account table) goes back to its start before every
// input, so that every input runs alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vx_fuzz {

// Builds everything once; later calls do nothing.
void product_setup() noexcept;

// The same replacements for a configuration the caller has built (with
// cli_init() and its own registrations): call it once, after the
// registrations; product_setup() does it for the product configuration.
void host_setup() noexcept;

// Undoes what product_setup() changed outside the registry (the channel,
// the system call seam, the register paths, the window and the name file),
// so that only the registry, which lives for the process, is left.
void product_teardown() noexcept;

// Puts the process-wide settings back before an input.
void product_reset() noexcept;

// True while a session timer runs (started and neither stopped nor fired).
bool timer_running() noexcept;

// Bytes written to sink streams since the idle timeout of this input fired
// (0 when it has not fired).
std::size_t output_after_timeout() noexcept;

// Keystrokes for a session: a read stream over the bytes, unbuffered so that
// the editor takes one byte per read.  When fire_at is below size, the idle
// timeout of the running timer fires just before byte fire_at is handed
// out, as the host's timer would while the read waits.
FILE *key_stream(const uint8_t *data, std::size_t size, std::size_t fire_at) noexcept;

// An output stream that only counts what it is given.
FILE *sink_stream() noexcept;

// Runs keystroke bytes through cli_main on a key stream and a sink.  The
// first byte chooses how:
//   bit 7     several sessions, one after another, until the input ends
//             (console_exit off), instead of one
//   bit 6     the error display off from the start
//   bits 0-5  n: the idle timeout fires before key byte (n - 1)^2 is read
//             (0: never; 1 to 63 reach from the first key to byte 3844)
// The rest, at most 4 KB, are the keys.  The end of the input ends the
// sessions, so no input can hang.  Afterwards no session timer may still
// run, and a single session that timed out must have printed nothing after
// its timeout message.  With a terminal, the session's input stream has a
// terminal size of `rows` rows (the session pages when the pager is on).
void run_keys(const uint8_t *data, std::size_t size, uint16_t rows = 0) noexcept;

// Traps when cond is false: the fuzzer reports it as a crash.
inline void require(bool cond) noexcept {
    if (!cond)
        __builtin_trap();
}

} // namespace vx_fuzz
