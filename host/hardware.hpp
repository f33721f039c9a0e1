// Where the library's hardware commands go: the kernel command device and
// the chip's register window, or the chip simulator with a simulated
// window, and with --state a folder that keeps both across runs.
#pragma once

#include <memory>
#include <string>

#include "options.hpp"
#include "simulator.hpp"
#include "state.hpp"

namespace vx_host {

class Hardware {
  public:
    Hardware() = default;
    // Gives the library back its device.
    ~Hardware();
    Hardware(const Hardware &) = delete;
    Hardware &operator=(const Hardware &) = delete;

    // Chooses and sets up (after the library's initialisation).  False,
    // with `error`, when the simulator's files cannot be had; `notice` is
    // the one line that says the simulator is used (empty for the device).
    bool setup(const Options &opts, std::string &notice, std::string &error);

    // The store file of the state folder.
    static constexpr const char *kStoreFile = "store.txt";
    // The window file of the state folder.
    static constexpr const char *kWindowFile = "window";

  private:
    std::unique_ptr<Simulator> simulator_;
    StateDir state_;
    HeldFile window_;
    HeldFile names_;
};

// The kernel command device.
extern const char kDevicePath[];

} // namespace vx_host
