// vx-cli-host: the reference host daemon.  It initialises the library,
// gives it session idle timers and its hardware (the kernel command device
// or the chip simulator), and runs a console session and/or a telnet
// server until the console session ends or SIGINT/SIGTERM arrives, or the
// lines of a script in one session (batch mode).
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <string.h> // explicit_bzero
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "accounts_file.hpp"
#include "admission.hpp"
#include "audit.hpp"
#include "batch.hpp"
#include "config.hpp"
#include "hardware.hpp"
#include "notices.hpp"
#include "options.hpp"
#include "sessions.hpp"
#include "ssh_server.hpp"
#include "telnet_server.hpp"
#include "timer.hpp"
#include "version.hpp"
#include "vx-cli/cli_keys.h"
#include "vx-cli/cli_output.h"
#include "vx-cli/cli_server.h"
#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_user.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's allocator statistics (its public interface; GCC
// installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes(void);
#define VX_HOST_SANITIZER_HEAP 1
#endif

namespace {

using vx_host::Options;

constexpr uint32_t kDefaultIdleMs = 300000; // the library's own default
constexpr uint32_t kMaxSendTimeoutMs = 10000;
// The library's delay before a failed login is answered (its default).
constexpr std::chrono::milliseconds kFailureDelay{1000};
constexpr std::size_t kLogoMax = 64 * 1024;
constexpr const char *kDefaultUser = "valdrex";

// The bytes the heap has handed out and not taken back, for load tests and
// for watching a host that runs for long: the allocator's own figure (all
// arenas, and the chunks mapped apart), or the sanitizer's when it is the
// allocator.
std::size_t heap_in_use() {
#ifdef VX_HOST_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Gives the free memory of every arena back to the system, so that the
// resident set shows what is in use rather than what the allocator keeps
// for later (each thread of a session may have had an arena of its own).
void heap_trim() {
#ifndef VX_HOST_SANITIZER_HEAP
    malloc_trim(0);
#endif
}

// Waits for one of `signals`.  SIGUSR2 is not one to return: the heap's free
// memory goes back to the system, the heap in use is told in `notices`, and
// the wait goes on.  Nor is SIGWINCH: the console's window has changed size,
// and its session reads the size again.
int wait_signal(const sigset_t &signals, vx_host::Notices &notices) {
    for (;;) {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0)
            continue;
        if (sig == SIGWINCH) {
            cli_console_size_changed();
            continue;
        }
        if (sig != SIGUSR2)
            return sig;
        heap_trim();
        notices.say("vx-cli-host: heap in use " + std::to_string(heap_in_use()) + " bytes");
    }
}

int fail(const std::string &message, int status) {
    std::fprintf(stderr, "vx-cli-host: %s\n", message.c_str());
    return status;
}

// A buffer for a clear password, wiped when it goes.
struct Secret {
    char text[256] = {};
    ~Secret() { explicit_bzero(text, sizeof(text)); }
};

// "what 'path': the reason errno gives".
std::string cannot(const std::string &what, const std::string &path) {
    return "cannot read " + what + " '" + path + "': " + std::strerror(errno);
}

// The first line of the file, without its line end.  A file that its group
// or others may read or change is refused, as ssh refuses such a key.
bool read_first_line(const std::string &path, Secret &secret, std::string &error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = cannot("the password file", path);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "the password file '" + path + "' is open to its group or others (mode " + mode +
                "): make it readable by its owner alone (chmod 600)";
        ::close(fd);
        return false;
    }
    std::size_t len = 0;
    while (len < sizeof(secret.text) - 1) {
        ssize_t n = ::read(fd, secret.text + len, sizeof(secret.text) - 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = cannot("the password file", path);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        len += static_cast<std::size_t>(n);
    }
    ::close(fd);
    secret.text[len] = '\0';
    secret.text[strcspn(secret.text, "\r\n")] = '\0';
    return true;
}

// Hands the built-in account's name and password to the library (before
// cli_init).  Returns false with `error` set.
bool configure_account(const Options &opts, std::string &error) {
    if (opts.user && cli_user_builtin_name_set(opts.user->c_str()) != 0) {
        error = "invalid account name (at most 32 characters)";
        return false;
    }
    if (opts.password_digest) {
        if (cli_user_builtin_digest_set(opts.password_digest->c_str()) != 0) {
            error = "the password digest is not a crypt(3) digest";
            return false;
        }
        return true;
    }
    if (!opts.password_file && !opts.password_env)
        return true;
    Secret secret;
    if (opts.password_file) {
        if (!read_first_line(*opts.password_file, secret, error))
            return false;
    } else {
        char *value = std::getenv(opts.password_env->c_str());
        if (value == nullptr) {
            error = "the environment variable " + *opts.password_env + " is not set";
            return false;
        }
        std::snprintf(secret.text, sizeof(secret.text), "%s", value);
        // Overwritten where it lies: unsetenv() only takes the variable out
        // of the list, and the first environment block, where the value
        // stays, is what /proc/PID/environ shows for the host's life.  Then
        // not handed on to anything the host or the library starts.
        explicit_bzero(value, std::strlen(value));
        ::unsetenv(opts.password_env->c_str());
    }
    if (secret.text[0] == '\0') {
        error = "the password is empty";
        return false;
    }
    if (std::strlen(secret.text) > CLI_USER_PASSWORD_MAX)
        std::printf("vx-cli-host: only the first %d characters of the password count\n",
                    CLI_USER_PASSWORD_MAX);
    if (cli_user_builtin_password_set(secret.text) != 0) {
        error = "the password could not be set";
        return false;
    }
    return true;
}

// The banner from a file, with every bare line feed made CR LF: the
// library writes the banner as it is.
bool load_logo(const std::string &path, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        error = cannot("the logo file", path);
        return false;
    }
    std::string logo;
    int c;
    int prev = 0;
    while ((c = std::fgetc(f)) != EOF && logo.size() < kLogoMax) {
        if (c == '\n' && prev != '\r')
            logo.push_back('\r');
        logo.push_back(static_cast<char>(c));
        prev = c;
    }
    std::fclose(f);
    cli_logo_set(logo.c_str(), static_cast<uint32_t>(logo.size()));
    return true;
}

// The lines of a batch, and the name they go by in messages; false after
// the message when the script cannot be read.
bool open_script(const Options &opts, std::unique_ptr<vx_host::LineSource> &lines,
                 std::string &name, std::string &error) {
    if (!opts.commands.empty()) {
        std::string text;
        for (const std::string &command : opts.commands)
            text += command + "\n";
        lines = std::make_unique<vx_host::LineSource>(std::move(text));
        name = "-e";
        return true;
    }
    if (!opts.batch_file || *opts.batch_file == "-") {
        lines = std::make_unique<vx_host::LineSource>(STDIN_FILENO);
        name = "stdin";
        return true;
    }
    int fd = ::open(opts.batch_file->c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (fd >= 0 && S_ISDIR(st.st_mode))
            errno = EISDIR;
        error = cannot("the script", *opts.batch_file);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    lines = std::make_unique<vx_host::LineSource>(fd); // open until the host ends
    name = *opts.batch_file;
    return true;
}

// Every thread inherits this mask: the signals that end the host are taken
// by sigwait (see wait_signal), and nothing else is interrupted by them.
sigset_t block_signals() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGUSR1); // the console session or the batch has ended
    sigaddset(&stop_signals, SIGUSR2); // not a stop: prints the heap in use
    sigaddset(&stop_signals, SIGWINCH); // not a stop: the console's size changed
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A write to a client that has gone fails instead of ending the host.
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return stop_signals;
}

// The steps below return kGoOn, or the host's exit status once the failure
// is told.
constexpr int kGoOn = 0;

// The built-in account, the library, and the banner and host name (set after
// initialisation, which resets them).
int set_up_library(const Options &opts, bool batch, bool auth) {
    std::string error;
    if (!configure_account(opts, error))
        return fail(error, 2);
    if (!vx_host::configure_library(auth))
        return fail("the library could not be initialised", 1);
    if (opts.hostname)
        cli_hostname_set(opts.hostname->c_str(), static_cast<uint32_t>(opts.hostname->size()));
    if (opts.logo_file && !load_logo(*opts.logo_file, error))
        return fail(error, 2);
    if (batch && !opts.logo_file)
        cli_logo_set("", 0);
    return kGoOn;
}

// The additions.  A batch has those of an SSH exec request, so that a
// script runs alike both ways: the filters, "terminal length/width"
// (harmless there), the keys, "do", the help of large nodes and "show
// version"; it never pages.
int install_additions(const Options &opts, bool batch) {
    if (opts.keys) {
        cli_rl_keys_enable(1);
        cli_shell_large_help_enable(1);
        if (cli_shell_do_cmd_install() != 0)
            return fail("the \"do\" command could not be registered", 1);
    }
    cli_shell_filter_enable(opts.filters ? 1 : 0);
    if (opts.pager && cli_shell_terminal_cmds_install() != 0)
        return fail("the terminal commands could not be registered", 1);
    if (!batch) {
        cli_shell_pager_enable(opts.pager ? 1 : 0);
        cli_telnet_naws_enable(opts.naws ? 1 : 0);
    }
    if (opts.show_version && !vx_host::install_show_version())
        return fail("the show version command could not be registered", 1);
    return kGoOn;
}

// Where the hardware commands go (told on standard error), and the accounts
// of earlier runs, kept in the state folder.
int set_up_hardware(const Options &opts, bool batch, vx_host::Hardware &hardware,
                    vx_host::AccountsFile &accounts) {
    std::string notice;
    std::string error;
    if (!hardware.setup(opts, notice, error))
        return fail(error, 2);
    if (!notice.empty() && (!batch || opts.verbose))
        std::fprintf(stderr, "%s\n", notice.c_str());
    if (opts.state_dir) {
        if (!accounts.load(*opts.state_dir, error))
            return fail(error, 2);
        accounts.watch();
    }
    return kGoOn;
}

// Interactive sessions: the audit trail and the list of who is on.  A batch
// has the session commands of an SSH exec request (not the trail).
int set_up_operator(const Options &opts, bool batch, vx_host::Audit &audit,
                    std::unique_ptr<vx_host::SessionWatch> &watch) {
    std::string error;
    if (!batch) {
        if (opts.audit && opts.audit_file && !audit.open_file(*opts.audit_file, error))
            return fail(error, 2);
        if (opts.audit && !opts.audit_file &&
            !audit.open_syslog(opts.syslog_socket, opts.audit_facility, error))
            return fail(error, 2);
        watch = std::make_unique<vx_host::SessionWatch>(audit.is_open() ? &audit : nullptr);
        if (!watch->install(opts.session_cmds))
            return fail("the session commands could not be registered", 1);
    } else if (opts.session_cmds && cli_session_cmds_install() != 0) {
        return fail("the session commands could not be registered", 1);
    }
    return kGoOn;
}

// What the operator should know before the sessions start.
void tell_login(const Options &opts, bool batch, bool auth) {
    FILE *start_notices = batch ? stderr : stdout;
    if (auth && !opts.password_file && !opts.password_env && !opts.password_digest)
        std::fprintf(start_notices,
                     "vx-cli-host: no password configured: the built-in account \"%s\" is locked "
                     "(see --password-file, --password-env, --password-digest)\n",
                     opts.user.value_or(kDefaultUser).c_str());
    if (!auth && opts.telnet_port)
        std::printf("vx-cli-host: the login is off: every telnet session has the highest "
                    "privilege\n");
}

// The batch in a session thread of its own, until it ends or a signal stops
// the host.
int run_batch(vx_host::LineSource &lines, const std::string &script,
              vx_host::TimerService &timers, const sigset_t &stop_signals) {
    std::fflush(stderr);
    vx_host::Notices notices(STDERR_FILENO);
    vx_host::Batch runner(lines, script, timers);
    std::atomic<int> status{1};
    std::thread session([&] {
        status = runner.run(stdout);
        ::kill(::getpid(), SIGUSR1);
    });
    int sig = wait_signal(stop_signals, notices);
    if (sig != SIGUSR1) {
        std::fprintf(stderr, "\nvx-cli-host: %s: stopped by a signal before its end\n",
                     script.c_str());
        ::_exit(128 + sig);
    }
    session.join();
    vx_host::install_session_timers(nullptr);
    return status;
}

// The telnet server, accepting on its port (told once it accepts).
int start_telnet(const Options &opts, uint32_t send_timeout_ms, vx_host::TimerService &timers,
                 vx_host::Notices &notices, vx_host::Admission &admission,
                 std::unique_ptr<vx_host::TelnetServer> &telnet) {
    vx_host::TelnetServer::Limits limits{};
    limits.max_sessions = opts.max_sessions;
    // With the login on, a connection must log in within the login time
    // (whatever the idle time): clients idling at the login must not hold
    // their places for long.
    limits.login_time = std::chrono::milliseconds(opts.auth ? opts.login_ms : 0);
    limits.send_timeout = std::chrono::milliseconds(send_timeout_ms);
    limits.failure_delay = kFailureDelay;
    telnet = std::make_unique<vx_host::TelnetServer>(timers, notices, admission, limits);
    std::string error;
    if (!telnet->listen(*opts.telnet_port, opts.bind_address, error))
        return fail(error, 1);
    if (!telnet->start())
        return fail("cannot start the telnet server", 1);
    // Said once the server accepts, so that what watches for this line
    // finds the host as it serves (a load test that took the figures
    // of the idle host at this line once counted them before the
    // accepting thread and its wake-up pipe were there).
    std::printf("vx-cli-host: telnet on port %u\n", static_cast<unsigned>(telnet->port()));
    std::fflush(stdout);
    return kGoOn;
}

// The SSH server, accepting on its port (told once it accepts).
int start_ssh(const Options &opts, bool auth, uint32_t idle_ms, uint32_t send_timeout_ms,
              vx_host::Notices &notices, vx_host::Admission &admission, vx_host::SshServer &ssh) {
    std::string error;
    if (!ssh.start(opts, idle_ms, send_timeout_ms, notices, admission, error))
        return fail(error, 1);
    if (!auth)
        notices.say("vx-cli-host: SSH sessions still log in, with the accounts' own "
                    "privileges");
    std::printf("vx-cli-host: ssh on port %u\n", static_cast<unsigned>(ssh.port()));
    std::fflush(stdout);
    return kGoOn;
}

// The console session, in a thread of its own: the terminal's settings as
// they were before it, to give back should the host be stopped during it.
struct Console {
    struct termios attrs;
    bool is_tty = false;
    std::atomic<bool> running{false};
    std::thread thread;

    void start(const Options &opts) {
        is_tty = opts.console && tcgetattr(STDIN_FILENO, &attrs) == 0;
        if (!opts.console)
            return;
        if (opts.console_repeat)
            cli_console_exit_disable();
        running = true;
        thread = std::thread([this] {
            vx_host::SessionWatch::set_thread_origin("console", "");
            cli_server_start(0);
            running = false;
            ::kill(::getpid(), SIGUSR1);
        });
    }

    void stop() {
        if (!thread.joinable())
            return;
        if (running) {
            // A signal during the console session: its thread waits for a
            // key that will not come.  Give the terminal back and leave.
            if (is_tty)
                tcsetattr(STDIN_FILENO, TCSAFLUSH, &attrs);
            std::fputs("\n", stdout);
            std::fflush(stdout);
            ::_exit(0);
        }
        thread.join();
    }
};

// The interactive sessions: the servers and the console, until the console
// session ends or a signal stops the host.
int serve(const Options &opts, bool auth, uint32_t idle_ms, uint32_t send_timeout_ms,
          vx_host::TimerService &timers, vx_host::SessionWatch &watch,
          const sigset_t &stop_signals) {
    // From here on the notices of running sessions go through a thread of
    // their own: a standard output nobody reads must hold up nothing else.
    std::fflush(stdout);
    vx_host::Notices notices(STDOUT_FILENO);
    notices.set_tap([&watch](const std::string &what) { watch.connection_event(what); });
    // One admission for every way in: telnet's and SSH's connections that
    // have not logged in share its bounds, and their failures its delays.
    vx_host::Admission::Limits admission_limits{};
    admission_limits.max_waiting = opts.max_waiting;
    admission_limits.max_waiting_per_address = opts.max_waiting_per_address;
    vx_host::Admission admission(admission_limits);
    std::unique_ptr<vx_host::TelnetServer> telnet;
    if (opts.telnet_port) {
        int status = start_telnet(opts, send_timeout_ms, timers, notices, admission, telnet);
        if (status != kGoOn)
            return status;
    }
    vx_host::SshServer ssh;
    if (opts.ssh_port) {
        int status = start_ssh(opts, auth, idle_ms, send_timeout_ms, notices, admission, ssh);
        if (status != kGoOn)
            return status;
    }
    Console console;
    console.start(opts);

    wait_signal(stop_signals, notices);

    if (telnet)
        telnet->stop();
    ssh.stop();
    console.stop();
    vx_host::install_session_timers(nullptr);
    return 0;
}

int run(const Options &opts) {
    const sigset_t stop_signals = block_signals();
    // Batch mode logs in only with --auth; its standard output is the
    // session's, so the host's notices go to standard error.
    const bool batch = opts.batch();
    const bool auth = batch ? opts.auth && opts.auth_given : opts.auth;

    std::string error;
    std::unique_ptr<vx_host::LineSource> lines;
    std::string script;
    if (batch && !open_script(opts, lines, script, error))
        return fail(error, 2);
    int status = set_up_library(opts, batch, auth);
    if (status == kGoOn)
        status = install_additions(opts, batch);
    if (status != kGoOn)
        return status;
    vx_host::Hardware hardware;
    vx_host::AccountsFile accounts;
    if ((status = set_up_hardware(opts, batch, hardware, accounts)) != kGoOn)
        return status;
    vx_host::Audit audit;
    std::unique_ptr<vx_host::SessionWatch> watch;
    if ((status = set_up_operator(opts, batch, audit, watch)) != kGoOn)
        return status;
    uint32_t idle_ms = opts.idle_ms.value_or(batch ? 0 : kDefaultIdleMs);
    // A write to a telnet or SSH client stuck for the idle time (at most
    // 10 s) fails.
    const uint32_t send_timeout_ms =
        idle_ms != 0 ? std::min(idle_ms, kMaxSendTimeoutMs) : kMaxSendTimeoutMs;
    tell_login(opts, batch, auth);

    // The session timers are there even without an idle time: a batch tells
    // its lines apart by them.
    vx_host::TimerService timers;
    vx_host::install_session_timers(&timers);
    cli_session_idle_time_set(nullptr, idle_ms);
    cli_user_login_delay_set(static_cast<uint32_t>(kFailureDelay.count()));

    if (batch)
        return run_batch(*lines, script, timers, stop_signals);
    return serve(opts, auth, idle_ms, send_timeout_ms, timers, *watch, stop_signals);
}

} // namespace

int main(int argc, char **argv) {
    Options opts;
    std::string error;
    switch (vx_host::parse_options(argc, argv, opts, error)) {
    case vx_host::Parse::help:
        std::fputs(vx_host::usage().c_str(), stdout);
        return 0;
    case vx_host::Parse::version:
        std::printf("%s\n", vx_host::version_line().c_str());
        return 0;
    case vx_host::Parse::error:
        std::fprintf(stderr, "vx-cli-host: %s\nTry 'vx-cli-host --help'.\n", error.c_str());
        return 2;
    case vx_host::Parse::run:
        break;
    }
    vx_host::resolve_batch(opts, ::isatty(STDIN_FILENO) == 1);
    return run(opts);
}
