// The steps of a benchmark run, each filling results() with its figures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "product.hpp"

namespace vxb {

struct options {
    bool quick = false;
    bool markdown = false;
    bool keys_only = false;
    int processes = 31;     // fresh processes per start-up figure
    int repetitions = 21;   // runs per key figure (the median is kept)
    double min_time = 0.01; // seconds of measured handling per run
    int telnet_sessions = 100;
    int telnet_trips = 50;
    bool startup_only = false;              // only the start-up figures
    bool scale_libcli_all = false;          // libcli at 100,000 commands too (about a minute)
    std::vector<std::string> child_command; // runs the start-up children, if set
};

// startup.cpp: start-up, the parse floor and both peers' registration,
// each in fresh processes (run by opt.child_command when set); product_fd
// holds the product configuration for the last three
// (registrations_to_memfd()).
void measure_startup(const options &opt, int product_fd);
// whole.cpp: exec to exit of a C host calling cli_product_init() and of
// libcli's static program, over an empty program (run by measure_startup
// after the registrations it adds to libcli's).
void measure_whole(const options &opt);
int child_startup();
int child_floor();
int child_peer(bool shared);

// keys.cpp: the key figures and the peer's cli_run_command figures, run
// later by Google Benchmark; and typing.  Every figure has a benchmark of
// its own under its id; the benchmark kInTurn takes all of them in turn,
// and its counters (seconds) become the figures "turn.<id>".
constexpr const char *kInTurn = "keys_in_turn";
void prepare_keys(const std::vector<registration> &regs);
void register_key_benchmarks();
void measure_typing(const std::vector<registration> &regs);

// scale.cpp: registration, first line and keys in a node of 1,000, 20,000
// and 100,000 run-time commands, and libcli with the same commands, each
// count in a fresh process.
void measure_scale(const options &opt);
int child_scale(uint32_t n);
int child_scale_libcli(uint32_t n);

// telnet.cpp: round trip and memory per idle session, in a fresh process.
void measure_telnet(const options &opt);
int child_telnet(int sessions, int trips);

// flood.cpp: vx-cli-host's CPU under a byte flood at a prompt.
void measure_flood(const options &opt);

} // namespace vxb
