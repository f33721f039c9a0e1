#include "options.hpp"

#include <arpa/inet.h>
#include <getopt.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <cstdlib>
#include <limits>

namespace vx_host {

namespace {

constexpr unsigned kMaxSessionsLimit = 256;
constexpr unsigned kMaxWaitingLimit = 1024;

enum : int {
    kNoConsole = 256,
    kConsoleRepeat,
    kNoAuth,
    kPasswordFile,
    kPasswordEnv,
    kPasswordDigest,
    kSimulator,
    kDevice,
    kState,
    kWindow,
    kRegNames,
    kBind,
    kLoginTime,
    kMaxWaiting,
    kMaxWaitingPerAddress,
    kNoFilters,
    kNoPager,
    kNoNaws,
    kPlain,
    kAudit,
    kNoAudit,
    kSyslogSocket,
    kAuditFacility,
    kNoSessionCmds,
    kSsh,
    kHostKey,
    kAuthorizedKeys,
    kVersion,
};

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"verbose", no_argument, nullptr, 'v'},
    {"console", no_argument, nullptr, 'c'},
    {"no-console", no_argument, nullptr, kNoConsole},
    {"console-repeat", no_argument, nullptr, kConsoleRepeat},
    {"telnet", required_argument, nullptr, 't'},
    {"bind", required_argument, nullptr, kBind},
    {"ssh", required_argument, nullptr, kSsh},
    {"host-key", required_argument, nullptr, kHostKey},
    {"authorized-keys", required_argument, nullptr, kAuthorizedKeys},
    {"max-sessions", required_argument, nullptr, 'm'},
    {"max-waiting", required_argument, nullptr, kMaxWaiting},
    {"max-waiting-per-address", required_argument, nullptr, kMaxWaitingPerAddress},
    {"login-time", required_argument, nullptr, kLoginTime},
    {"hostname", required_argument, nullptr, 'H'},
    {"logo", required_argument, nullptr, 'l'},
    {"idle-time", required_argument, nullptr, 'i'},
    {"auth", no_argument, nullptr, 'a'},
    {"no-auth", no_argument, nullptr, kNoAuth},
    {"user", required_argument, nullptr, 'u'},
    {"password-file", required_argument, nullptr, kPasswordFile},
    {"password-env", required_argument, nullptr, kPasswordEnv},
    {"password-digest", required_argument, nullptr, kPasswordDigest},
    {"simulator", no_argument, nullptr, kSimulator},
    {"device", no_argument, nullptr, kDevice},
    {"state", required_argument, nullptr, kState},
    {"window", required_argument, nullptr, kWindow},
    {"reg-names", required_argument, nullptr, kRegNames},
    {"no-filters", no_argument, nullptr, kNoFilters},
    {"no-pager", no_argument, nullptr, kNoPager},
    {"no-naws", no_argument, nullptr, kNoNaws},
    {"plain", no_argument, nullptr, kPlain},
    {"audit", required_argument, nullptr, kAudit},
    {"no-audit", no_argument, nullptr, kNoAudit},
    {"syslog-socket", required_argument, nullptr, kSyslogSocket},
    {"audit-facility", required_argument, nullptr, kAuditFacility},
    {"no-session-commands", no_argument, nullptr, kNoSessionCmds},
    {"batch", required_argument, nullptr, 'b'},
    {"execute", required_argument, nullptr, 'e'},
    {nullptr, 0, nullptr, 0},
};

// The option's value as a whole decimal number from lo to hi; otherwise
// false, with the error naming `what` and the value.
bool number_value(const char *text, const char *what, const char *hint, unsigned long lo,
                  unsigned long hi, unsigned long &value, std::string &error) {
    char *end = nullptr;
    errno = 0;
    unsigned long v =
        (text != nullptr && *text >= '0' && *text <= '9') ? std::strtoul(text, &end, 10) : 0;
    if (end == nullptr || errno != 0 || *end != '\0' || v < lo || v > hi) {
        error = std::string("invalid ") + what + " '" + (text != nullptr ? text : "") + "'" + hint;
        return false;
    }
    value = v;
    return true;
}

bool has_control_character(const std::string &text) {
    for (unsigned char c : text)
        if (c < 32 || c == 127)
            return true;
    return false;
}

} // namespace

std::string usage() {
    return "Usage: vx-cli-host [OPTION]...\n"
           "Runs command-line sessions on this terminal and/or over telnet and SSH, or\n"
           "the commands of a script.\n"
           "\n"
           "  -c, --console             a session on this terminal (the default)\n"
           "      --no-console          no console session; serve telnet and/or SSH only\n"
           "      --console-repeat      offer a new console login after every session\n"
           "                            (the host then ends when the console input ends)\n"
           "  -t, --telnet PORT         serve telnet on TCP PORT (off unless given;\n"
           "                            0 picks a free port, printed at start)\n"
           "      --bind ADDR           serve telnet and SSH on the IPv4 or IPv6 address\n"
           "                            ADDR only, e.g. 127.0.0.1 or ::1 (default: on\n"
           "                            every IPv6 and IPv4 address)\n"
           "      --ssh PORT            serve SSH on TCP PORT (off unless given; 0 picks a\n"
           "                            free port, printed at start); logins by password\n"
           "                            or key against the accounts, also with --no-auth\n"
           "      --host-key FILE       the SSH host key, Ed25519 (made when missing;\n"
           "                            default: DIR/ssh_host_ed25519_key with --state,\n"
           "                            else ~/.local/state/vx-cli/ssh_host_ed25519_key)\n"
           "      --authorized-keys DIR public keys for SSH logins: DIR/NAME is the\n"
           "                            authorized_keys file of account NAME\n"
           "  -m, --max-sessions N      concurrent telnet sessions and, apart, SSH\n"
           "                            sessions, 1 to 256 (default 4); a connection\n"
           "                            beyond them is told so and closed\n"
           "      --max-waiting N       telnet and SSH connections that have not logged\n"
           "                            in yet, at once, 1 to 1024 (default 16; they are\n"
           "                            not counted as sessions); beyond them a waiting\n"
           "                            one is closed to make room only when its address\n"
           "                            has more connections that did not log in of late\n"
           "                            than the new one's, or as many and it has waited\n"
           "                            2 s; else the new one is told so and closed\n"           "      --max-waiting-per-address N\n"
           "                            of those, from one address (an IPv6 one by its\n"
           "                            /64), 1 to 1024 (default 4)\n"           "      --login-time MS       milliseconds a telnet connection has to log in, and\n"
           "                            an SSH connection to start its session (default\n"
           "                            60000, whatever the idle time; 0: no limit)\n"
           "  -H, --hostname NAME       the name in the prompt (default Valdrex)\n"
           "  -l, --logo FILE           the banner shown before the login, from FILE\n"
           "  -i, --idle-time MS        milliseconds without Enter before a session ends\n"
           "                            (default 300000; 0: sessions never time out)\n"
           "  -a, --auth                sessions log in (the default)\n"
           "      --no-auth             no login: every session has the highest privilege\n"
           "  -u, --user NAME           the built-in account's name (default valdrex)\n"
           "      --password-file FILE  its password: the first line of FILE\n"
           "      --password-env VAR    its password: the environment variable VAR\n"
           "                            (removed from the environment once read)\n"
           "      --password-digest D   its password as a ready crypt(3) digest\n"
           "\n"
           "Additions of the sessions (all on unless turned off; a batch never pages):\n"
           "      --no-filters          no output filters after \"|\" (\"show ... | include\n"
           "                            REGEX\", \"| exclude REGEX\", \"| begin REGEX\",\n"
           "                            \"| count\")\n"
           "      --no-pager            no \"--More--\" pager, no fitting of help text to\n"
           "                            the terminal's width, and no \"terminal length N\"\n"
           "                            and \"terminal width N\" commands\n"
           "      --no-naws             telnet offers only the fixed negotiation, not the\n"
           "                            window size option (NAWS)\n"
           "      --no-session-commands no \"show users\", \"clear session N\" and \"show\n"
           "                            accounts\"\n"
           "      --plain               all four, no usual keys (Home, End, Delete,\n"
           "                            Ctrl-W, Ctrl-Z...), \"do\", help in large nodes\n"
           "                            or \"show version\": the sessions behave exactly as\n"
           "                            the library's own default\n"
           "\n"
           "Audit trail of the console, telnet and SSH sessions (every line run, with\n"
           "its secret words masked; logins, logouts, timeouts, refused connections):\n"
           "      --audit FILE          append it to FILE (made with mode 0600; a link, a\n"
           "                            file of another user or one others may write is\n"
           "                            refused) instead of syslog\n"
           "      --syslog-socket PATH  the syslog socket (default /dev/log); logins and\n"
           "                            connections go under authpriv, the lines run\n"
           "                            under the audit facility\n"
           "      --audit-facility NAME the facility of the lines run: user, local0 (the\n"
           "                            default) to local7\n"
           "      --no-audit            no audit trail\n"
           "\n"
           "Hardware commands:\n"
           "      --simulator           the chip simulator answers them (the default when\n"
           "                            /dev/valdrex-cli-dev does not exist)\n"
           "      --device              the kernel command device answers them (the\n"
           "                            default when it exists)\n"
           "      --state DIR           keep the simulator's registers and its register\n"
           "                            window in DIR (made, mode 0700, when missing), so\n"
           "                            that later runs go on from there (implies\n"
           "                            --simulator)\n"
           "      --window FILE         the simulated register window in FILE (a sparse\n"
           "                            file, made when missing, reused when present;\n"
           "                            default: DIR/window with --state, else a new one\n"
           "                            in memory; implies --simulator)\n"
           "      --reg-names FILE      the register name file (default: the simulator's\n"
           "                            own names, or /etc/reg.txt with the device)\n"
           "\n"
           "Batch mode (no banner, no login, no idle timeout unless asked for; never\n"
           "filtered or paged):\n"
           "  -b, --batch FILE          run the lines of FILE (\"-\": standard input)\n"
           "  -e, --execute CMD         run CMD; may be given several times\n"
           "  -v, --verbose             say on standard error where the hardware commands\n"
           "                            go (the interactive sessions always say it)\n"
           "\n"
           "  -h, --help                this text\n"
           "      --version             the version of the host and its library\n"
           "\n"
           "A password is never taken from the command line.  With the login on and no\n"
           "password configured, the built-in account is locked.  SIGINT and SIGTERM end\n"
           "the host: the telnet sessions are closed and the terminal is restored.\n"
           "SIGUSR2 gives the heap's free memory back to the system and prints the bytes\n"
           "of heap in use (\"vx-cli-host: heap in use N bytes\").  A failed login is\n"
           "answered after a second, longer (up to 16 s) after repeated failures from the\n"
           "same address over telnet or SSH, and told on standard output with the\n"
           "address.  Notices never wait for a standard output nobody reads: they are\n"
           "dropped and counted.\n"
           "\n"
           "Standard input that is not a terminal is run as a script when none of\n"
           "--batch, -e, --console, --no-console, --console-repeat, --telnet and --ssh\n"
           "is given.\n"
           "A script has one command a line (LF or CR LF line ends); blank lines and\n"
           "lines beginning with \"#\" are skipped.  It starts at the root prompt; mode\n"
           "commands (enable, config, aal, a module's name, exit) move it as typed.  The\n"
           "exit status is 1 when a line failed (rejected, a non-zero result, or not run\n"
           "because the session had ended) or the login failed (the run then ends), and\n"
           "the first such line is named on standard error with its number; 2 for a wrong\n"
           "option or an unreadable script.\n";
}

Parse parse_options(int argc, char **argv, Options &opts, std::string &error) {
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, ":hct:m:H:l:i:au:b:e:v", kLongOptions, nullptr)) != -1) {
        unsigned long n = 0;
        switch (c) {
        case 'h':
            return Parse::help;
        case kVersion:
            return Parse::version;
        case 'v':
            opts.verbose = true;
            break;
        case 'c':
            opts.console = true;
            opts.console_given = true;
            break;
        case kNoConsole:
            opts.console = false;
            opts.console_given = true;
            break;
        case kConsoleRepeat:
            opts.console_repeat = true;
            break;
        case 't':
            if (!number_value(optarg, "telnet port", "", 0, std::numeric_limits<uint16_t>::max(), n,
                              error))
                return Parse::error;
            opts.telnet_port = static_cast<uint16_t>(n);
            break;
        case kSsh:
            if (!number_value(optarg, "SSH port", "", 0, std::numeric_limits<uint16_t>::max(), n,
                              error))
                return Parse::error;
            opts.ssh_port = static_cast<uint16_t>(n);
            break;
        case kHostKey:
            opts.host_key = optarg;
            break;
        case kAuthorizedKeys:
            opts.authorized_keys = optarg;
            break;
        case kBind: {
            in6_addr addr{};
            if (::inet_pton(AF_INET, optarg, &addr) != 1 &&
                ::inet_pton(AF_INET6, optarg, &addr) != 1) {
                error = std::string("invalid bind address '") + optarg +
                        "' (an IPv4 or IPv6 address such as 127.0.0.1 or ::1)";
                return Parse::error;
            }
            opts.bind_address = optarg;
            break;
        }
        case 'm':
            if (!number_value(optarg, "session bound", " (1 to 256)", 1, kMaxSessionsLimit, n,
                              error))
                return Parse::error;
            opts.max_sessions = static_cast<unsigned>(n);
            break;
        case kMaxWaiting:
            if (!number_value(optarg, "bound of waiting connections", " (1 to 1024)", 1,
                              kMaxWaitingLimit, n, error))
                return Parse::error;
            opts.max_waiting = static_cast<unsigned>(n);
            break;
        case kMaxWaitingPerAddress:
            if (!number_value(optarg, "bound of waiting connections per address", " (1 to 1024)",
                              1, kMaxWaitingLimit, n, error))
                return Parse::error;
            opts.max_waiting_per_address = static_cast<unsigned>(n);
            break;
        case kLoginTime:
            if (!number_value(optarg, "login time", " (milliseconds)", 0,
                              std::numeric_limits<uint32_t>::max(), n, error))
                return Parse::error;
            opts.login_ms = static_cast<uint32_t>(n);
            break;
        case 'H':
            opts.hostname = optarg;
            if (opts.hostname->empty() || has_control_character(*opts.hostname)) {
                error = "the host name must be non-empty printable text";
                return Parse::error;
            }
            break;
        case 'l':
            opts.logo_file = optarg;
            break;
        case 'i':
            if (!number_value(optarg, "idle time", " (milliseconds)", 0,
                              std::numeric_limits<uint32_t>::max(), n, error))
                return Parse::error;
            opts.idle_ms = static_cast<uint32_t>(n);
            break;
        case 'a':
            opts.auth = true;
            opts.auth_given = true;
            break;
        case kNoAuth:
            opts.auth = false;
            opts.auth_given = true;
            break;
        case 'u':
            opts.user = optarg;
            break;
        case kPasswordFile:
            opts.password_file = optarg;
            break;
        case kPasswordEnv:
            opts.password_env = optarg;
            break;
        case kPasswordDigest:
            opts.password_digest = optarg;
            break;
        case kSimulator:
            opts.backend = Backend::simulator;
            break;
        case kDevice:
            opts.backend = Backend::device;
            break;
        case kState:
            opts.state_dir = optarg;
            break;
        case kWindow:
            opts.window_file = optarg;
            break;
        case kRegNames:
            opts.reg_names = optarg;
            break;
        case kNoFilters:
            opts.filters = false;
            break;
        case kNoPager:
            opts.pager = false;
            break;
        case kNoNaws:
            opts.naws = false;
            break;
        case kPlain:
            opts.filters = opts.pager = opts.naws = opts.keys = opts.show_version = false;
            opts.session_cmds = false;
            break;
        case kAudit:
            opts.audit_file = optarg;
            break;
        case kNoAudit:
            opts.audit = false;
            break;
        case kSyslogSocket:
            opts.syslog_socket = optarg;
            break;
        case kNoSessionCmds:
            opts.session_cmds = false;
            break;
        case kAuditFacility: {
            static const std::pair<const char *, int> kFacilities[] = {
                {"user", 1 << 3},    {"local0", 16 << 3}, {"local1", 17 << 3},
                {"local2", 18 << 3}, {"local3", 19 << 3}, {"local4", 20 << 3},
                {"local5", 21 << 3}, {"local6", 22 << 3}, {"local7", 23 << 3}};
            bool found = false;
            for (const auto &[name, value] : kFacilities)
                if (std::strcmp(optarg, name) == 0) {
                    opts.audit_facility = value;
                    found = true;
                }
            if (!found) {
                error = std::string("invalid audit facility '") + optarg +
                        "' (user or local0 to local7)";
                return Parse::error;
            }
            break;
        }
        case 'b':
            opts.batch_file = optarg;
            break;
        case 'e':
            opts.commands.emplace_back(optarg);
            break;
        case ':':
            error = std::string("option '") + argv[optind - 1] + "' needs a value";
            return Parse::error;
        default: {
            // Only the option's name: a value given with '=' is not echoed
            // (it might be a password typed where none is taken).
            std::string name = argv[optind - 1];
            name = name.substr(0, name.find('='));
            error = "unknown option '" + name + "'";
            return Parse::error;
        }
        }
    }
    if (optind < argc) {
        error = std::string("unexpected argument '") + argv[optind] + "'";
        return Parse::error;
    }
    int sources = opts.password_file.has_value() + opts.password_env.has_value() +
                  opts.password_digest.has_value();
    if (sources > 1) {
        error = "give at most one of --password-file, --password-env and --password-digest";
        return Parse::error;
    }
    if (opts.backend == Backend::device && (opts.state_dir || opts.window_file)) {
        error = "--state and --window work with the simulator, not with --device";
        return Parse::error;
    }
    if (opts.batch_file && !opts.commands.empty()) {
        error = "give either --batch or -e";
        return Parse::error;
    }
    if ((opts.batch_file || !opts.commands.empty()) &&
        (opts.console_given || opts.console_repeat || opts.telnet_port || opts.ssh_port)) {
        error = opts.ssh_port && !opts.telnet_port ? "batch mode runs no SSH session"
                                                   : "batch mode runs no console or telnet session";
        return Parse::error;
    }
    if (opts.bind_address && !opts.telnet_port && !opts.ssh_port) {
        error = "--bind needs --telnet PORT or --ssh PORT";
        return Parse::error;
    }
    if (!opts.console && !opts.telnet_port && !opts.ssh_port) {
        error = "nothing to serve: --no-console needs --telnet PORT or --ssh PORT";
        return Parse::error;
    }
    if ((opts.host_key || opts.authorized_keys) && !opts.ssh_port) {
        error = "--host-key and --authorized-keys go with --ssh PORT";
        return Parse::error;
    }
    return Parse::run;
}

void resolve_batch(Options &opts, bool stdin_is_terminal) {
    opts.batch_stdin = !stdin_is_terminal && !opts.batch_file && opts.commands.empty() &&
                       !opts.console_given && !opts.console_repeat && !opts.telnet_port &&
                       !opts.ssh_port;
}

} // namespace vx_host
