// The host's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vx_host {

struct Options {
    bool console = true;                 // a session on this terminal
    bool console_repeat = false;         // a new console login after every session
    std::optional<uint16_t> telnet_port; // telnet off unless given; 0: any free port
    unsigned max_sessions = 4;           // concurrent telnet sessions
    std::optional<std::string> hostname;
    std::optional<std::string> logo_file;
    std::optional<uint32_t> idle_ms; // the library's default (300000) unless given; 0: never
    bool auth = true;
    std::optional<std::string> user;
    // At most one of the three sources of the built-in account's password.
    std::optional<std::string> password_file;
    std::optional<std::string> password_env;
    std::optional<std::string> password_digest;
};

enum class Parse { run, help, error };

// Parses the arguments into `opts`; on Parse::error, `error` says why.
Parse parse_options(int argc, char **argv, Options &opts, std::string &error);

// The text of --help.
std::string usage();

} // namespace vx_host
