// The chip simulator: answers the catalogue's forwarded commands in place
// of the kernel driver, from a store of register instances.
//
//   vx_host::Simulator sim;
//   cli_cmd_ioctl_channel_set(vx_host::Simulator::channel, &sim);
//
// Every one of the catalogue's get and set commands is known by the name its
// handler sends.  An instance is a register key, a device ID and the values
// of the register's index parameters.  A field set stores that field's value
// (array fields per element); a whole set stores its value parameters by
// name; a get prints every value of the instance, 0 where nothing was set.
// The answer codes are those of the library's message table: 1 for a wrong
// argument count or a value that is not acceptable, 8 for an unknown name.
//
// Thread-safe: any number of sessions may use one simulator at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vx-cli/cli_ioctl.h"

namespace vx_host {

class Simulator {
  public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // cli_cmd_ioctl_channel_fn; ctx is the Simulator.  Always handles the
    // request (returns 0) and never throws.
    static int32_t channel(cli_ioctl_req_t *req, void *ctx) noexcept;

    struct Reply {
        uint32_t code;    // 0, or a code of the library's message table
        std::string text; // what the driver would write into out_buf
    };
    // Runs one command by its handler name with the argument texts.
    Reply run(std::string_view name, const std::vector<std::string_view> &args);

    // The store as set commands, one a line: the handler name and its
    // arguments, in the catalogue's order of registers, then by device and
    // index values.  Values that read as 0 are left out.
    std::string dump() const;
    // Runs the set commands of a dump (blank lines and lines beginning with
    // "#" are skipped) without saving.  False, with `error` naming the line,
    // at the first line that is not an acceptable set command; the lines
    // before it stay applied.
    bool load(std::string_view text, std::string &error);

    // Called after every set that changed the store, with the new dump,
    // while no other command runs; a false result (with a reason) undoes the
    // set, which then fails with code 6.
    using Saver = std::function<bool(const std::string &dump, std::string &error)>;
    void set_saver(Saver saver);

    // The most characters a get may answer with (out_buf less its zero
    // byte).
    static constexpr std::size_t kTextMax = CLI_IOCTL_OUT_SIZE - 1;

    struct Catalogue; // the commands and registers, built once

  private:
    struct InstanceKey {
        uint32_t reg;
        uint32_t device;
        std::vector<uint64_t> index;
        bool operator<(const InstanceKey &o) const;
    };
    using Values = std::vector<uint64_t>;

    Reply run_locked(std::string_view name, const std::vector<std::string_view> &args, bool save);
    std::string dump_locked() const;

    const Catalogue &catalogue_;
    mutable std::mutex mutex_;
    std::map<InstanceKey, Values> store_;
    Saver saver_;
};

} // namespace vx_host
