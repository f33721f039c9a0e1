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

// Traps when cond is false: the fuzzer reports it as a crash.
inline void require(bool cond) noexcept {
    if (!cond)
        __builtin_trap();
}

} // namespace vx_fuzz
