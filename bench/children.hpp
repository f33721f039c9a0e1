// Child processes of the benchmark and what a process measures of itself.
//
// Figures that need a fresh process (start-up, the parse floor, the peer's
// registration, telnet) run in a re-execution of the benchmark itself:
// `vx-cli-bench --child NAME ...`.  A child reports "key=value" words on
// descriptor 3; its standard output goes to /dev/null.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vxb {

// Monotonic clock in nanoseconds.
uint64_t now_ns();

// Heap in use (mallinfo2): bytes in allocated chunks of every arena, and
// bytes in mmapped blocks.
struct heap_use {
    uint64_t in_use;
    uint64_t mmapped;
    uint64_t total() const { return in_use + mmapped; }
};
heap_use heap_now();

// A "Vm..." field of /proc/self/status in bytes ("VmRSS", "VmHWM"), 0 when
// it cannot be read.
uint64_t proc_status_bytes(const char *field);
// Time a CPU has spent since boot, from /proc/stat (clock ticks): in all,
// and stolen by the hypervisor.
struct cpu_ticks {
    uint64_t total = 0;
    uint64_t steal = 0;
};
cpu_ticks ticks_of_cpu(int cpu);

// Pins this process (and so its children) to the CPU that was idlest over
// the last 200 ms (the one it runs on, without /proc/stat).  Returns
// that CPU, or -1 when sched_setaffinity refuses; original_cpus() keeps the
// set from before, as a list ("0-14") for a child that should not be pinned.
int pin_to_one_cpu();
const std::string &original_cpus();
// Lets this process run on the CPUs of such a list again.
void set_cpus(const std::string &list);

using child_values = std::map<std::string, double>;

// Runs the benchmark again with the arguments (after the program name).
// input_fd, when not -1, is the child's descriptor 4.  command, when not
// empty, is what runs instead of this program (found on PATH), e.g. an
// emulator and another build of the benchmark: "qemu-aarch64 -L /usr/
// aarch64-linux-gnu build/arm64/bench/vx-cli-bench".  Returns the child's
// values; on failure values is empty and error says why.
struct child_result {
    child_values values;
    std::string error;
};
child_result run_child(const std::vector<std::string> &args, int input_fd = -1,
                       const std::vector<std::string> &command = {});
// The child that measures a server's sessions ("telnet", "ssh"): that many
// idle sessions and Enter round trips, on the CPUs from before pinning.
child_result run_sessions_child(const std::string &server, int sessions, int trips);

// In a child: writes the values to descriptor 3.
void child_report(const child_values &values);

// The median of the values (0 for none).
double median(std::vector<double> v);

} // namespace vxb
