// The host's command line: every option written once, in one table (names, value,
// help text, setter), from which getopt_long's tables and --help are both made.
#include "options.hpp"

#include <arpa/inet.h>
#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace vx_host {

namespace {

// The two bounds below are also spelled out in the help texts and error hints of their options, so
// a change here has to be made there too.
constexpr unsigned kMaxSessionsLimit = 256;
constexpr unsigned kMaxWaitingLimit = 1024;
// The highest values of the types that set_number casts to, 65535 and 4294967295. Checking against
// them first means the cast cannot cut a number short.
constexpr unsigned long kPortMax = std::numeric_limits<uint16_t>::max();
constexpr unsigned long kMillisecondsMax = std::numeric_limits<uint32_t>::max();

// What an option does to the options; Parse::run to go on with the next one,
// Parse::error with `error` set.
using Setter = Parse (*)(Options &opts, const char *value, std::string &error);

// One option of the host, the single place it is written: getopt_long's
// table, the short option letters and --help are all made from these.
struct HostOption {
    char short_name;   // 0: a long name only
    const char *name;  // the long name
    const char *value; // the value's name in --help; nullptr: the option takes none
    const char *help;  // its text in --help, one line per '\n'
    // A plain function pointer, which a lambda without captures converts to, so the tables need no
    // allocation. An option without a value is called with a null `value`, which its setter must
    // not read.
    Setter set;
};

// Options shown together in --help, after a blank line and their heading.
struct OptionGroup {
    const char *heading; // "" for none
    // Only refers to one of the static tables below and owns nothing.
    std::span<const HostOption> options;
};

// The option's value as a whole decimal number from lo to hi; otherwise
// false, with the error naming `what` and the value.
bool number_value(const char *text, const char *what, const char *hint, unsigned long lo,
                  unsigned long hi, unsigned long &value, std::string &error) {
    char *end = nullptr;
    errno = 0;
    // strtoul by itself would skip leading blanks and accept a sign, turning "-1" into a huge
    // number, hence the test for a digit first. When that test fails, `end` stays null and the
    // check below refuses the text.
    unsigned long v =
        (text != nullptr && *text >= '0' && *text <= '9') ? std::strtoul(text, &end, 10) : 0;
    // Each part catches a different input: a null `end` an empty text or one that starts with no
    // digit, errno a number too large for unsigned long, *end something left over such as the "x"
    // in "80x", and the last two a number out of range. Leading zeros pass, so "0080" is 80.
    if (end == nullptr || errno != 0 || *end != '\0' || v < lo || v > hi) {
        error = std::string("invalid ") + what + " '" + (text != nullptr ? text : "") + "'" + hint;
        return false;
    }
    value = v;
    return true;
}

// `field` set to the value as a number of type T (see number_value).
template <class T, class Field>
Parse set_number(Field &field, const char *text, const char *what, const char *hint,
                 unsigned long lo, unsigned long hi, std::string &error) {
    // Parsed into a local first, so a refused value leaves the field as it was. T is named by the
    // caller apart from Field, so that the cast goes to the plain number type whatever the type of
    // the field is.
    unsigned long n = 0;
    if (!number_value(text, what, hint, lo, hi, n, error))
        return Parse::error;
    field = static_cast<T>(n);
    return Parse::run;
}

bool has_control_character(const std::string &text) {
    // Read as unsigned char because plain char may be signed: a UTF-8 byte such as 0xC3 would then
    // be negative, fall below 32 and be taken for a control character. As 195 it passes.
    for (unsigned char c : text)
        if (c < 32 || c == 127)
            return true;
    return false;
}

Parse set_bind(Options &opts, const char *value, std::string &error) {
    // Large enough for either family (4 or 16 bytes). The parsed address is thrown away: the call
    // only tests the text, which is what gets stored. inet_pton takes numeric addresses and looks
    // up no names, so "localhost" is refused.
    in6_addr addr{};
    if (::inet_pton(AF_INET, value, &addr) != 1 && ::inet_pton(AF_INET6, value, &addr) != 1) {
        error = std::string("invalid bind address '") + value +
                "' (an IPv4 or IPv6 address such as 127.0.0.1 or ::1)";
        return Parse::error;
    }
    opts.bind_address = value;
    return Parse::run;
}

Parse set_hostname(Options &opts, const char *value, std::string &error) {
    opts.hostname = value;
    // The name is already stored when it is tested, so after Parse::error `opts` still holds the
    // refused one. An empty argument and a name with a tab, a line end or an escape character are
    // refused.
    if (opts.hostname->empty() || has_control_character(*opts.hostname)) {
        error = "the host name must be non-empty printable text";
        return Parse::error;
    }
    return Parse::run;
}

Parse set_audit_facility(Options &opts, const char *value, std::string &error) {
    // The values are syslog facility codes, shifted left by 3 because the low three bits of a
    // syslog priority carry the severity. So user is 8, local0 is 128 and local7 is 184, each
    // ready to be combined with a severity.
    static const std::pair<const char *, int> kFacilities[] = {
        {"user", 1 << 3},    {"local0", 16 << 3}, {"local1", 17 << 3},
        {"local2", 18 << 3}, {"local3", 19 << 3}, {"local4", 20 << 3},
        {"local5", 21 << 3}, {"local6", 22 << 3}, {"local7", 23 << 3}};
    // The comparison is exact, including case: "LOCAL0" is refused.
    for (const auto &[name, facility] : kFacilities)
        if (std::strcmp(value, name) == 0) {
            opts.audit_facility = facility;
            return Parse::run;
        }
    error = std::string("invalid audit facility '") + value + "' (user or local0 to local7)";
    return Parse::error;
}

// The order of the rows is the order in --help. Short letters and long names have to be unique
// across all the tables, not just within one, because they end up in one getopt_long table. When
// an option is repeated, the later setter call overwrites the earlier one, except for --execute,
// which collects.
const HostOption kSessionOptions[] = {
    {'c', "console", nullptr, "a session on this terminal (the default)",
     [](Options &o, const char *, std::string &) {
         // console_given records that the command line said something about the console. The value
         // of `console` alone cannot show this, since having a console is also the default;
         // check_combination and resolve_batch need the difference.
         o.console = o.console_given = true;
         return Parse::run;
     }},
    {0, "no-console", nullptr, "no console session; serve telnet and/or SSH only",
     [](Options &o, const char *, std::string &) {
         // Counts as given too, so --no-console also keeps a redirected standard input from being
         // run as a script, and cannot be joined with a batch.
         o.console = false;
         o.console_given = true;
         return Parse::run;
     }},
    {0, "console-repeat", nullptr,
     "offer a new console login after every session\n"
     "(the host then ends when the console input ends)",
     [](Options &o, const char *, std::string &) {
         // Leaves console_given alone; the later checks test console_repeat by itself.
         o.console_repeat = true;
         return Parse::run;
     }},
    {'t', "telnet", "PORT",
     "serve telnet on TCP PORT (off unless given;\n"
     "0 picks a free port, printed at start)",
     [](Options &o, const char *v, std::string &e) {
         // The lower bound is 0, not 1, since port 0 is a valid request for a free port.
         return set_number<uint16_t>(o.telnet_port, v, "telnet port", "", 0, kPortMax, e);
     }},
    {0, "bind", "ADDR",
     "serve telnet and SSH on the IPv4 or IPv6 address\n"
     "ADDR only, e.g. 127.0.0.1 or ::1 (default: on\n"
     "every IPv6 and IPv4 address)",
     set_bind},
    {0, "ssh", "PORT",
     "serve SSH on TCP PORT (off unless given; 0 picks a\n"
     "free port, printed at start); logins by password\n"
     "or key against the accounts, also with --no-auth",
     [](Options &o, const char *v, std::string &e) {
         return set_number<uint16_t>(o.ssh_port, v, "SSH port", "", 0, kPortMax, e);
     }},
    {0, "host-key", "FILE",
     "the SSH host key, Ed25519 (made when missing;\n"
     "default: DIR/ssh_host_ed25519_key with --state,\n"
     "else ~/.local/state/vx-cli/ssh_host_ed25519_key)",
     [](Options &o, const char *v, std::string &) {
         // Just the path is stored. Like the other setters that take a file or directory, this one
         // opens nothing, so a missing or unreadable file is not noticed during parsing.
         o.host_key = v;
         return Parse::run;
     }},
    {0, "authorized-keys", "DIR",
     "public keys for SSH logins: DIR/NAME is the\n"
     "authorized_keys file of account NAME",
     [](Options &o, const char *v, std::string &) {
         o.authorized_keys = v;
         return Parse::run;
     }},
    {'m', "max-sessions", "N",
     "concurrent telnet sessions and, apart, SSH\n"
     "sessions, 1 to 256 (default 4); a connection\n"
     "beyond them is told so and closed",
     [](Options &o, const char *v, std::string &e) {
         // Starts at 1, so 0 is an error here and does not mean "no limit", as it does for the two
         // time options.
         return set_number<unsigned>(o.max_sessions, v, "session bound", " (1 to 256)", 1,
                                     kMaxSessionsLimit, e);
     }},
    {0, "max-waiting", "N",
     "telnet and SSH connections that have not logged\n"
     "in yet, at once, 1 to 1024 (default 16; they are\n"
     "not counted as sessions); beyond them a waiting\n"
     "one is closed to make room only when its address\n"
     "has more connections that did not log in of late\n"
     "than the new one's, or as many and it has waited\n"
     "2 s; else the new one is told so and closed",
     [](Options &o, const char *v, std::string &e) {
         return set_number<unsigned>(o.max_waiting, v, "bound of waiting connections",
                                     " (1 to 1024)", 1, kMaxWaitingLimit, e);
     }},
    {0, "max-waiting-per-address", "N",
     "of those, from one address (an IPv6 one by its\n"
     "/64), 1 to 1024 (default 4)",
     [](Options &o, const char *v, std::string &e) {
         return set_number<unsigned>(o.max_waiting_per_address, v,
                                     "bound of waiting connections per address", " (1 to 1024)", 1,
                                     kMaxWaitingLimit, e);
     }},
    {0, "login-time", "MS",
     "milliseconds a telnet connection has to log in, and\n"
     "an SSH connection to start its session (default\n"
     "60000, whatever the idle time; 0: no limit)",
     [](Options &o, const char *v, std::string &e) {
         // The upper bound is the full range of 32 bits, about 49.7 days.
         return set_number<uint32_t>(o.login_ms, v, "login time", " (milliseconds)", 0,
                                     kMillisecondsMax, e);
     }},
    {'H', "hostname", "NAME", "the name in the prompt (default Valdrex)", set_hostname},
    {'l', "logo", "FILE", "the banner shown before the login, from FILE",
     [](Options &o, const char *v, std::string &) {
         o.logo_file = v;
         return Parse::run;
     }},
    {'i', "idle-time", "MS",
     "milliseconds without Enter before a session ends\n"
     "(default 300000; 0: sessions never time out)",
     [](Options &o, const char *v, std::string &e) {
         return set_number<uint32_t>(o.idle_ms, v, "idle time", " (milliseconds)", 0,
                                     kMillisecondsMax, e);
     }},
    {'a', "auth", nullptr, "sessions log in (the default)",
     [](Options &o, const char *, std::string &) {
         // Both --auth and --no-auth set auth_given, so it tells that a choice was made, whichever
         // way it went.
         o.auth = o.auth_given = true;
         return Parse::run;
     }},
    {0, "no-auth", nullptr, "no login: every session has the highest privilege",
     [](Options &o, const char *, std::string &) {
         o.auth = false;
         o.auth_given = true;
         return Parse::run;
     }},
    {'u', "user", "NAME", "the built-in account's name (default valdrex)",
     [](Options &o, const char *v, std::string &) {
         o.user = v;
         return Parse::run;
     }},
    {0, "password-file", "FILE", "its password: the first line of FILE",
     [](Options &o, const char *v, std::string &) {
         // This and the next two options name three sources for the same password. Each setter
         // fills a field of its own and none looks at the others; check_combination refuses more
         // than one.
         o.password_file = v;
         return Parse::run;
     }},
    {0, "password-env", "VAR",
     "its password: the environment variable VAR\n"
     "(removed from the environment once read)",
     [](Options &o, const char *v, std::string &) {
         // Holds the name of the variable, not its content.
         o.password_env = v;
         return Parse::run;
     }},
    {0, "password-digest", "D", "its password as a ready crypt(3) digest",
     [](Options &o, const char *v, std::string &) {
         o.password_digest = v;
         return Parse::run;
     }},
};

// These options can only turn something off and no option turns it on again, so their order on the
// command line and repeats make no difference.
const HostOption kAdditionOptions[] = {
    {0, "no-filters", nullptr,
     "no output filters after \"|\" (\"show ... | include\n"
     "REGEX\", \"| exclude REGEX\", \"| begin REGEX\",\n"
     "\"| count\")",
     [](Options &o, const char *, std::string &) {
         o.filters = false;
         return Parse::run;
     }},
    {0, "no-pager", nullptr,
     "no \"--More--\" pager, no fitting of help text to\n"
     "the terminal's width, and no \"terminal length N\"\n"
     "and \"terminal width N\" commands",
     [](Options &o, const char *, std::string &) {
         o.pager = false;
         return Parse::run;
     }},
    {0, "no-naws", nullptr,
     "telnet offers only the fixed negotiation, not the\n"
     "window size option (NAWS)",
     [](Options &o, const char *, std::string &) {
         o.naws = false;
         return Parse::run;
     }},
    {0, "no-session-commands", nullptr,
     "no \"show users\", \"clear session N\" and \"show\n"
     "accounts\"",
     [](Options &o, const char *, std::string &) {
         o.session_cmds = false;
         return Parse::run;
     }},
    {0, "plain", nullptr,
     "all four, no usual keys (Home, End, Delete,\n"
     "Ctrl-W, Ctrl-Z...), \"do\", help in large nodes\n"
     "or \"show version\": the sessions behave exactly as\n"
     "the library's own default",
     [](Options &o, const char *, std::string &) {
         // Clears the same fields as the four switches above, and also `keys` and `show_version`,
         // which have no switch of their own. An addition that gets a new field has to be cleared
         // here as well, or --plain would leave it on.
         o.filters = o.pager = o.naws = o.keys = o.show_version = false;
         o.session_cmds = false;
         return Parse::run;
     }},
};

const HostOption kAuditOptions[] = {
    {0, "audit", "FILE",
     "append it to FILE (made with mode 0600; a link, a\n"
     "file of another user or one others may write is\n"
     "refused) instead of syslog",
     [](Options &o, const char *v, std::string &) {
         o.audit_file = v;
         return Parse::run;
     }},
    {0, "syslog-socket", "PATH",
     "the syslog socket (default /dev/log); logins and\n"
     "connections go under authpriv, the lines run\n"
     "under the audit facility",
     [](Options &o, const char *v, std::string &) {
         o.syslog_socket = v;
         return Parse::run;
     }},
    {0, "audit-facility", "NAME",
     "the facility of the lines run: user, local0 (the\n"
     "default) to local7",
     set_audit_facility},
    {0, "no-audit", nullptr, "no audit trail",
     [](Options &o, const char *, std::string &) {
         o.audit = false;
         return Parse::run;
     }},
};

const HostOption kHardwareOptions[] = {
    {0, "simulator", nullptr,
     "the chip simulator answers them (the default when\n"
     "/dev/valdrex-cli-dev does not exist)",
     [](Options &o, const char *, std::string &) {
         // --simulator and --device write the same field, so the last one given wins, and
         // check_combination sees only that one.
         o.backend = Backend::simulator;
         return Parse::run;
     }},
    {0, "device", nullptr,
     "the kernel command device answers them (the\n"
     "default when it exists)",
     [](Options &o, const char *, std::string &) {
         o.backend = Backend::device;
         return Parse::run;
     }},
    {0, "state", "DIR",
     "keep the simulator's registers and its register\n"
     "window in DIR (made, mode 0700, when missing), so\n"
     "that later runs go on from there (implies\n"
     "--simulator)",
     [](Options &o, const char *v, std::string &) {
         // Does not touch `backend`. The clash with --device is looked for after the whole line is
         // read, so it is found in whichever order the two are given.
         o.state_dir = v;
         return Parse::run;
     }},
    {0, "window", "FILE",
     "the simulated register window in FILE (a sparse\n"
     "file, made when missing, reused when present;\n"
     "default: DIR/window with --state, else a new one\n"
     "in memory; implies --simulator)",
     [](Options &o, const char *v, std::string &) {
         o.window_file = v;
         return Parse::run;
     }},
    {0, "reg-names", "FILE",
     "the register name file (default: the simulator's\n"
     "own names, or /etc/reg.txt with the device)",
     [](Options &o, const char *v, std::string &) {
         o.reg_names = v;
         return Parse::run;
     }},
};

const HostOption kBatchOptions[] = {
    {'b', "batch", "FILE", "run the lines of FILE (\"-\": standard input)",
     [](Options &o, const char *v, std::string &) {
         o.batch_file = v;
         return Parse::run;
     }},
    {'e', "execute", "CMD", "run CMD; may be given several times",
     [](Options &o, const char *v, std::string &) {
         // Appends instead of replacing, so `-e enable -e config` keeps both commands in the order
         // typed.
         o.commands.emplace_back(v);
         return Parse::run;
     }},
    {'v', "verbose", nullptr,
     "say on standard error where the hardware commands\n"
     "go (the interactive sessions always say it)",
     [](Options &o, const char *, std::string &) {
         o.verbose = true;
         return Parse::run;
     }},
};

// These setters change no option; their result ends the parsing on the spot. What follows is not
// looked at and the combinations are not checked: "--help --bogus" gives the help, while "--bogus
// --help" is an error.
const HostOption kInfoOptions[] = {
    {'h', "help", nullptr, "this text",
     [](Options &, const char *, std::string &) { return Parse::help; }},
    {0, "version", nullptr, "the version of the host and its library",
     [](Options &, const char *, std::string &) { return Parse::version; }},
};

// A table takes effect only when it is listed here, since usage() and ParserTable both walk this
// array. The order of the groups is that of --help and also fixes the numbers given to the long
// options.
const OptionGroup kGroups[] = {
    {"", kSessionOptions},
    {"Additions of the sessions (all on unless turned off; a batch never pages):\n",
     kAdditionOptions},
    {"Audit trail of the console, telnet and SSH sessions (every line run, with\n"
     "its secret words masked; logins, logouts, timeouts, refused connections):\n",
     kAuditOptions},
    {"Hardware commands:\n", kHardwareOptions},
    {"Batch mode (no banner, no login, no idle timeout unless asked for; never\n"
     "filtered or paged):\n",
     kBatchOptions},
    {"", kInfoOptions},
};

constexpr const char *kUsageIntro =
    "Usage: vx-cli-host [OPTION]...\n"
    "Runs command-line sessions on this terminal and/or over telnet and SSH, or\n"
    "the commands of a script.\n";

// The options listed below as keeping standard input from being run as a script are those that
// resolve_batch tests; the two have to be changed together.
constexpr const char *kUsageEnd =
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

// The column where the help text of every option starts in --help.
constexpr std::size_t kHelpColumn = 28;

// An option's entry in --help: its names and value, then its text from the
// help column, on the next line when the names reach it.
std::string usage_entry(const HostOption &opt) {
    // Both forms are 6 characters wide, so the long names line up whether or not there is a short
    // letter.
    std::string line = opt.short_name != 0 ? std::string("  -") + opt.short_name + ", " : "      ";
    line += std::string("--") + opt.name;
    if (opt.value != nullptr)
        line += std::string(" ") + opt.value;
    const std::string indent(kHelpColumn, ' ');
    // "  -t, --telnet PORT" has 19 characters and is filled up to 28. "
    // --max-waiting-per-address N" has 33, so its text starts on the next line. A line of exactly
    // 28 also moves on, which keeps at least one blank between names and text.
    if (line.size() < kHelpColumn)
        line.resize(kHelpColumn, ' ');
    else
        line += "\n" + indent;
    // Every line end inside the help text is followed by the indent, so the tables hold the text
    // without any leading blanks.
    for (const char *c = opt.help; *c != '\0'; ++c)
        line += *c == '\n' ? "\n" + indent : std::string(1, *c);
    return line + "\n";
}

// The table handed to getopt_long, made once from the groups: the long
// options (each returns kLongBase plus its place in `options`) and the
// short option letters.
constexpr int kLongBase = 256;
struct ParserTable {
    // Points into the static tables, which outlive it. Entry i here and entry i of long_options
    // are the same option; find() relies on that.
    std::vector<const HostOption *> options;
    std::vector<option> long_options;
    std::string short_options = ":"; // ':' for a missing value, told apart from '?'

    ParserTable() {
        for (const OptionGroup &group : kGroups)
            for (const HostOption &opt : group.options) {
                // Counted before the push, so the first option, --console, gets 256, and --telnet,
                // the fourth, 259. Starting at 256 keeps these numbers clear of every character
                // getopt_long can return, the short letters as well as '?' and ':'.
                int value = kLongBase + static_cast<int>(options.size());
                options.push_back(&opt);
                // The null third member makes getopt_long return `value` instead of storing it
                // through a pointer.
                long_options.push_back({opt.name,
                                        opt.value != nullptr ? required_argument : no_argument,
                                        nullptr, value});
                // A ':' after a letter says that it takes a value: 'c' adds "c" and 't' adds "t:",
                // so the string begins ":ct:m:".
                if (opt.short_name != 0)
                    short_options +=
                        std::string(1, opt.short_name) + (opt.value != nullptr ? ":" : "");
            }
        // getopt_long is given no length and stops at this entry of zeros, so it has to stay last.
        long_options.push_back({nullptr, 0, nullptr, 0});
    }

    // The option getopt_long's result `c` stands for, or nullptr.
    const HostOption *find(int c) const {
        // A long option's number leads straight to its row: 259 gives options[3], --telnet. The
        // letter 't' reaches the same row through the search below, so both spellings run the same
        // setter.
        if (c >= kLongBase && c - kLongBase < static_cast<int>(options.size()))
            return options[static_cast<std::size_t>(c - kLongBase)];
        // '?' is no option's short letter, so getopt_long's answer for a bad option falls through
        // to nullptr.
        for (const HostOption *opt : options)
            if (opt->short_name != 0 && opt->short_name == c)
                return opt;
        return nullptr;
    }
};

const ParserTable &parser_table() {
    // Built on the first call and kept until the program ends, so the pointers that parse_options
    // takes from its string and vector stay valid.
    static const ParserTable table;
    return table;
}

// The options that cannot go together, and those that need another.
Parse check_combination(const Options &opts, std::string &error) {
    // Each has_value() adds 0 or 1, so the sum is the number of password sources given.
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
    // A batch excludes the interactive services. Since console_given is tested and not `console`,
    // the default console does not get in the way of a plain `-e CMD`.
    if ((opts.batch_file || !opts.commands.empty()) &&
        (opts.console_given || opts.console_repeat || opts.telnet_port || opts.ssh_port)) {
        // The SSH wording is used when SSH is given without telnet; with both, the message names
        // console and telnet.
        error = opts.ssh_port && !opts.telnet_port ? "batch mode runs no SSH session"
                                                   : "batch mode runs no console or telnet session";
        return Parse::error;
    }
    if (opts.bind_address && !opts.telnet_port && !opts.ssh_port) {
        error = "--bind needs --telnet PORT or --ssh PORT";
        return Parse::error;
    }
    // Reached only when --no-console had the last word on the console and no port was given.
    if (!opts.console && !opts.telnet_port && !opts.ssh_port) {
        error = "nothing to serve: --no-console needs --telnet PORT or --ssh PORT";
        return Parse::error;
    }
    // The checks run from top to bottom and the first that fails is the one reported, so a line
    // with several conflicts shows them one at a time.
    if ((opts.host_key || opts.authorized_keys) && !opts.ssh_port) {
        error = "--host-key and --authorized-keys go with --ssh PORT";
        return Parse::error;
    }
    return Parse::run;
}

} // namespace

std::string usage() {
    std::string text = kUsageIntro;
    for (const OptionGroup &group : kGroups) {
        // Every entry ends its own line, so this extra line end makes the blank line before a
        // group, also for one whose heading is empty.
        text += std::string("\n") + group.heading;
        for (const HostOption &opt : group.options)
            text += usage_entry(opt);
    }
    return text + "\n" + kUsageEnd;
}

Parse parse_options(int argc, char **argv, Options &opts, std::string &error) {
    const ParserTable &table = parser_table();
    // Keeps getopt_long from printing messages of its own; the caller gets the text in `error`
    // instead.
    opterr = 0;
    // optind is a global of the C library that keeps its place between calls. Setting it back
    // makes a second call start at the first argument again; calls from two threads at once would
    // disturb each other.
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, table.short_options.c_str(), table.long_options.data(),
                            nullptr)) != -1) {
        // Happens when the option is the last argument. getopt_long has already stepped past it,
        // so with `vx-cli-host --telnet` optind is 2 and argv[1] is the option to name.
        if (c == ':') {
            error = std::string("option '") + argv[optind - 1] + "' needs a value";
            return Parse::error;
        }
        const HostOption *opt = table.find(c);
        // Besides unknown names, this covers a value given to a long option that takes none and an
        // ambiguous abbreviation. getopt_long accepts any unique beginning of a long name: "--tel"
        // means --telnet, but "--no-au" fits both --no-auth and --no-audit.
        if (opt == nullptr) {
            // Only the option's name: a value given with '=' is not echoed
            // (it might be a password typed where none is taken).
            std::string name = argv[optind - 1];
            // "--no-auth=abc" is reported as "--no-auth". Without a '=', find() gives npos and the
            // whole name is kept.
            name = name.substr(0, name.find('='));
            error = "unknown option '" + name + "'";
            return Parse::error;
        }
        // Setters run in the order of the command line and write straight into `opts`, so after an
        // error the options before it have already been applied.
        Parse outcome = opt->set(opts, optarg, error);
        if (outcome != Parse::run)
            return outcome;
    }
    // The host takes no plain arguments. optind now stands at the first one left over, if there is
    // one.
    if (optind < argc) {
        error = std::string("unexpected argument '") + argv[optind] + "'";
        return Parse::error;
    }
    // Checked only after the last option, because a conflict or a missing partner cannot be judged
    // earlier: --bind may come before the --telnet it needs.
    return check_combination(opts, error);
}

void resolve_batch(Options &opts, bool stdin_is_terminal) {
    // Reads what parse_options has filled in, so it has to be called after it. With `vx-cli-host <
    // script` the result is true; adding --telnet 2323 makes it false. Options that choose no
    // mode, such as --hostname, do not matter. The field is assigned either way, so an earlier
    // value does not survive.
    opts.batch_stdin = !stdin_is_terminal && !opts.batch_file && opts.commands.empty() &&
                       !opts.console_given && !opts.console_repeat && !opts.telnet_port &&
                       !opts.ssh_port;
}

} // namespace vx_host
