// The host's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vx_host {

// Where the hardware commands go.
enum class Backend {
    automatic, // the kernel command device when it exists, else the simulator
    simulator,
    device,
};

struct Options {
    bool console = true;                 // a session on this terminal
    bool console_given = false;          // --console or --no-console given
    bool console_repeat = false;         // a new console login after every session
    std::optional<uint16_t> telnet_port; // telnet off unless given; 0: any free port
    // Telnet and SSH on this IPv4 or IPv6 address only; on every address
    // (IPv6 and IPv4) unless given.
    std::optional<std::string> bind_address;
    std::optional<uint16_t> ssh_port;    // SSH off unless given; 0: any free port
    std::optional<std::string> host_key; // the SSH host key (default: see ssh_server.hpp)
    std::optional<std::string> authorized_keys; // one authorized_keys file per account
    unsigned max_sessions = 4;           // concurrent telnet sessions
    unsigned max_waiting = 16;           // telnet and SSH connections not logged in yet, at once
    unsigned max_waiting_per_address = 4; // of those, from one peer address
    uint32_t login_ms = 60000;           // a telnet connection logs in within this (0: never)
    std::optional<std::string> hostname;
    std::optional<std::string> logo_file;
    std::optional<uint32_t> idle_ms; // the library's default (300000) unless given; 0: never
    bool auth = true;
    bool auth_given = false; // --auth or --no-auth given
    std::optional<std::string> user;
    // At most one of the three sources of the built-in account's password.
    std::optional<std::string> password_file;
    std::optional<std::string> password_env;
    std::optional<std::string> password_digest;

    // The additions: filters after "|", the pager with "terminal
    // length/width" (a batch never pages), telnet's window size option,
    // the usual keys with "do" and the help of large nodes, and "show
    // version" in interactive sessions (--plain turns all off).
    bool filters = true;
    bool pager = true;
    bool naws = true;
    bool keys = true;
    bool show_version = true; // the "show version" command
    // The operator's additions of interactive sessions: "show users",
    // "clear session N" and "show accounts" (off with --plain).
    bool session_cmds = true;

    // The audit trail of interactive sessions: to syslog (the socket, and
    // the facility of the command lines), or to a file with --audit.
    bool audit = true;
    std::optional<std::string> audit_file;
    std::string syslog_socket = "/dev/log";
    int audit_facility = 16 << 3; // LOG_LOCAL0

    Backend backend = Backend::automatic;
    std::optional<std::string> state_dir;   // the simulator's state folder
    std::optional<std::string> window_file; // the simulated register window
    std::optional<std::string> reg_names;   // the register name file

    // Batch mode: the lines of a file ("-": standard input), of -e options,
    // or of standard input when it is not a terminal and no session was
    // asked for (see resolve_batch).
    std::optional<std::string> batch_file;
    std::vector<std::string> commands;
    bool batch_stdin = false;
    // A batch tells on standard error where the hardware commands go
    // (otherwise its standard error holds only its errors).
    bool verbose = false;

    bool batch() const { return batch_file || !commands.empty() || batch_stdin; }
    bool simulated() const { return state_dir || window_file || backend == Backend::simulator; }
};

enum class Parse { run, help, version, error };

// Parses the arguments into `opts`; on Parse::error, `error` says why.
Parse parse_options(int argc, char **argv, Options &opts, std::string &error);

// Batch mode from standard input: when it is not a terminal, no batch
// source was given and neither --console, --no-console, --console-repeat
// nor --telnet was.
void resolve_batch(Options &opts, bool stdin_is_terminal);

// The text of --help.
std::string usage();

} // namespace vx_host
