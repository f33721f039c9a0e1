/*
 * Routes the library's hardware commands to the real device or to a simulator. On the device path
 * setup() returns early with an empty notice. On the simulator path it restores saved registers,
 * opens a window, makes a name file unless one was given, and only then hands their paths to the
 * library. The destructor undoes that wiring.
 */
#include "hardware.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "vx-cli/cli_ioctl.h"
#include "vx-cli/cli_reg.h"

namespace vx_host {

const char kDevicePath[] = "/dev/" CLI_IOCTL_DEV_NAME;

Hardware::~Hardware() {
    // Set as soon as setup() takes the simulator path, so a setup that failed midway is undone
    // too. This runs before the members are destroyed, while the channel's raw pointer is still
    // valid.
    if (simulator_) {
        cli_cmd_ioctl_channel_set(nullptr, nullptr);
        cli_reg_mem_device_set(nullptr);
        cli_reg_name_file_set(nullptr);
    }
}

bool Hardware::setup(const Options &opts, std::string &notice, std::string &error) {
    notice.clear();
    if (opts.reg_names && cli_reg_name_file_set(opts.reg_names->c_str()) != 0) {
        error = "no memory for the register name file's path";
        return false;
    }
    bool device_there = ::access(kDevicePath, F_OK) == 0;
    // An explicit device choice holds even when the node is absent; the automatic one needs it to
    // exist.
    if (opts.backend == Backend::device ||
        (!opts.simulated() && opts.backend == Backend::automatic && device_there))
        return true;

    simulator_ = std::make_unique<Simulator>();
    if (opts.state_dir) {
        if (!state_.open(*opts.state_dir, error))
            return false;
        std::string text;
        bool exists = false;
        if (!state_.read(kStoreFile, text, exists, error))
            return false;
        if (!simulator_->load(text, error)) {
            error = state_.path() + "/" + kStoreFile + ": " + error;
            return false;
        }
        simulator_->set_saver([this](const std::string &dump, std::string &why) {
            return state_.replace(kStoreFile,
                                  "# The simulator's registers: one set command a line.\n" + dump,
                                  why);
        });
    }
    // A given window file wins over the state folder's own, which is opened relative to the
    // folder's descriptor.
    bool window_ok =
        opts.window_file ? open_window(AT_FDCWD, opts.window_file->c_str(), window_, error)
        : opts.state_dir ? open_window(state_.fd(), kWindowFile, window_, error)
                         : open_window(AT_FDCWD, nullptr, window_, error);
    if (!window_ok)
        return false;
    if (!opts.reg_names && !make_name_file(names_, error))
        return false;
    if (cli_reg_mem_device_set(window_.path().c_str()) != 0 ||
        (!opts.reg_names && cli_reg_name_file_set(names_.path().c_str()) != 0)) {
        error = "no memory for the register window's path";
        return false;
    }
    // Comes after every step that can fail, so a failed setup leaves no channel installed.
    cli_cmd_ioctl_channel_set(Simulator::channel, simulator_.get());

    notice = "vx-cli-host: hardware commands go to the chip simulator (";
    if (opts.state_dir)
        notice += "state in " + state_.path();
    else if (opts.window_file)
        notice += "register window " + *opts.window_file;
    else if (opts.backend == Backend::simulator)
        notice += "--simulator";
    else
        notice += std::string("no ") + kDevicePath;
    notice += ")";
    return true;
}

} // namespace vx_host
