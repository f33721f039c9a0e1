// The host's version: the line of --version and the "show version"
// command of its interactive sessions.
#pragma once

#include <string>

namespace vx_host {

// "vx-cli-host VERSION" with the library's version (cli_version()): the
// host and the library are built and packaged together.
std::string version_line();

// Registers "show version" (every privilege) in the enable node, after the
// library's initialisation.  Returns false when it could not.
bool install_show_version();

} // namespace vx_host
