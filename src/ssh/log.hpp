// The server's notices: one line each to the host's log function, or to
// standard output.  No notice ever holds a password.
#pragma once

#include <string>

#include "vx-cli/cli_ssh.h"

namespace cli::ssh {

class Log {
  public:
    Log(cli_ssh_log_fn fn, void *ctx) : fn_(fn), ctx_(ctx) {}
    void notice(const std::string &message) const noexcept;

  private:
    cli_ssh_log_fn fn_;
    void *ctx_;
};

} // namespace cli::ssh
