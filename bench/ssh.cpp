// SSH over loopback in a fresh process: the SSH component serves the
// product configuration on its own threads (one per connection), and a
// client process forked before the server starts plays libssh's client, so
// that the server's process holds only the server when its memory is
// measured.  The two speak through a pipe each way, one line at a time.
#include "ssh.hpp"

#include <libssh/libssh.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "children.hpp"
#include "figures.hpp"
#include "session.hpp"
#include "support/ssh_client.hpp"
#include "vx-cli/cli_ssh.h"

namespace vxb {

namespace {

constexpr uint32_t kLargestNode = 25;
// Goes together with kLargestNode: child_ssh() takes the line to type from that node's commands,
// and run_client() types it at this prompt, so a change to one needs a change to the other.
const char *const kPromptLargest = "Valdrex(config-aal-l3_cls)#";
const char *const kPassword = "bench-pw-1";
constexpr int kLogins = 15; // per login method

// One line through a pipe.
bool put_line(int fd, const std::string &line) {
    std::string text = line + "\n";
    return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}
std::string get_line(int fd) {
    std::string line;
    char c;
    // Reads one byte at a time because nothing is buffered between calls: bytes taken beyond the
    // newline would be lost to the next get_line(). At end of file it returns what it has, "" if
    // nothing came.
    while (read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

struct login {
    uint16_t port;
    // Borrowed, not owned: run_client() uses one key for many logins and frees it at the end.
    ssh_key key; // NULL: by password
};

// Connects and logs in, a terminal and a shell, up to the first prompt.
bool open_session(vx_test::SshClient &c, const login &how) {
    if (!c.connect(how.port, "valdrex"))
        return false;
    int rc = how.key != nullptr ? c.login_key(how.key) : c.login_password(kPassword);
    // The order matters: the shell is opened only after authentication succeeds, and the session
    // counts as open only when the first prompt arrives within ten seconds.
    return rc == SSH_AUTH_SUCCESS && c.open_shell(80, 24) &&
           c.until("Valdrex>", std::chrono::milliseconds(10000));
}

// The client's side: every timing, then the idle sessions on request.
int run_client(int to_server, int from_server, const std::string &key_file, int sessions,
               int trips, const std::string &line) {
    ssh_init();
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(key_file.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK)
        return 1;
    // Blocks until the server has started, since child_ssh() sends the port only then; no login
    // can come too early.
    const uint16_t port = static_cast<uint16_t>(std::atoi(get_line(from_server).c_str()));
    for (bool by_key : {true, false}) {
        std::vector<double> times;
        for (int i = 0; i < kLogins + 2; ++i) {
            // A new client for each pass, made before the clock starts, so that the time covers
            // connecting, logging in and waiting for the prompt.
            vx_test::SshClient c;
            uint64_t t0 = now_ns();
            if (!open_session(c, {port, by_key ? key : nullptr}))
                return 1;
            if (i >= 2) // the first two warm the server up
                times.push_back(static_cast<double>(now_ns() - t0));
        }
        // The first word becomes the key in the server's value table, so it must match the name
        // that measure_ssh() looks up.
        put_line(to_server, std::string(by_key ? "connect_key " : "connect_password ") +
                                std::to_string(median(times)));
    }
    {
        // This client lives only in this block, so it is gone before the server is asked for its
        // idle figures.
        vx_test::SshClient c;
        if (!open_session(c, {port, key}))
            return 1;
        const std::pair<const char *, const char *> path[] = {{"enable\r", "Valdrex#"},
                                                              {"config\r", "Valdrex(config)#"},
                                                              {"aal\r", "Valdrex(config-aal)#"},
                                                              {"l3_cls\r", kPromptLargest}};
        for (auto &[keys, prompt] : path)
            if (!c.write(keys) || !c.until(prompt))
                return 1;
        std::vector<double> times;
        for (int i = 0; i < trips + 3; ++i) {
            // Drops the output of the trip before, so that its prompt cannot end this one.
            c.take();
            uint64_t t0 = now_ns();
            // The line break is part of the match: a prompt drawn again on the line being typed
            // does not end the trip.
            if (!c.write(line + "\r") || !c.until(std::string("\r\n") + kPromptLargest))
                return 1;
            if (i >= 3)
                times.push_back(static_cast<double>(now_ns() - t0));
        }
        put_line(to_server, "round_trip " + std::to_string(median(times)));
        put_line(to_server, "trips " + std::to_string(times.size()));
    }
    // Idle sessions once the server has its figures of before.
    put_line(to_server, "idle?");
    // The server answers only after it has noted its memory, so no idle session may be opened
    // before this.
    if (get_line(from_server) != "go")
        return 1;
    std::vector<std::unique_ptr<vx_test::SshClient>> open;
    for (int i = 0; i < sessions; ++i) {
        open.push_back(std::make_unique<vx_test::SshClient>());
        if (!open_session(*open.back(), {port, key}))
            open.pop_back();
    }
    // Sessions that failed to open were dropped above, so the server divides by the number that is
    // really there.
    put_line(to_server, "ready " + std::to_string(open.size()));
    // Holds every session open until the server has measured and answers "done".
    get_line(from_server);
    open.clear();
    ssh_key_free(key);
    put_line(to_server, "end");
    return 0;
}

// The server process's own threads, from /proc.
long threads_now() {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    char line[256];
    long n = -1;
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "Threads: %ld", &n) == 1)
            break;
    if (f != nullptr)
        std::fclose(f);
    return n;
}

bool wait_threads(long n, int timeout_ms) {
    // Widened before multiplying: 5000 ms are 5,000,000,000 ns, more than 32 bits hold.
    uint64_t deadline = now_ns() + static_cast<uint64_t>(timeout_ms) * 1000000u;
    while (threads_now() != n && now_ns() < deadline)
        usleep(2000);
    return threads_now() == n;
}

void discard(void *, const char *) {}

} // namespace

int child_ssh(int sessions, int trips) {
    char dir_template[] = "/tmp/vx-bench-ssh-XXXXXX";
    if (mkdtemp(dir_template) == nullptr)
        return 1;
    const std::string dir = dir_template;
    const std::string key_file = dir + "/client_key";
    const std::string keys_dir = dir + "/keys";
    mkdir(keys_dir.c_str(), 0700);
    {
        ssh_key key = nullptr;
        char *b64 = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
            ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, key_file.c_str()) != SSH_OK ||
            ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK)
            return 1;
        // The file is named after the user that open_session() logs in as, and holds the public
        // half of the key the client loads from key_file.
        std::FILE *f = std::fopen((keys_dir + "/valdrex").c_str(), "w");
        if (f == nullptr)
            return 1;
        std::fprintf(f, "ssh-ed25519 %s bench\n", b64);
        std::fclose(f);
        chmod((keys_dir + "/valdrex").c_str(), 0600);
        ssh_string_free_char(b64);
        ssh_key_free(key);
    }
    cli_user_builtin_password_set(kPassword);
    const std::string line = install_product_for_sessions(kLargestNode);
    if (line.empty())
        return 1;

    // The client first, while this process has no other thread.
    int up[2];
    int down[2];
    if (pipe(up) != 0 || pipe(down) != 0)
        return 1;
    pid_t client = fork();
    if (client == 0) {
        close(up[0]);
        close(down[1]);
        // _exit() skips the exit handlers and the stdio buffers inherited from the parent, which
        // would otherwise run or be written twice.
        _exit(run_client(up[1], down[0], key_file, sessions, trips, line));
    }
    // With the parent's copy of the write end closed, get_line() sees end of file as soon as the
    // client exits, even early, and the loop below ends instead of waiting forever.
    close(up[1]);
    close(down[0]);

    cli_ssh_settings_t s;
    cli_ssh_settings_init(&s);
    // Port 0 lets the system pick a free one, which is read back after the start and sent to the
    // client.
    s.port = 0;
    s.bind_address = "127.0.0.1";
    const std::string host_key = dir + "/host_key";
    s.host_key_file = host_key.c_str();
    s.authorized_keys_dir = keys_dir.c_str();
    s.max_sessions = static_cast<uint32_t>(sessions) + 8;
    s.log = discard;
    s.flags = CLI_SSH_KEEP_DUMPABLE;
    char error[256];
    cli_ssh_server_t *server = cli_ssh_server_start(&s, error, sizeof error);
    if (server == nullptr)
        return 1;
    // Taken before the port is sent, while no client can have connected, so it counts the server
    // without any session.
    const long idle_threads = threads_now();
    put_line(down[1], std::to_string(cli_ssh_server_port(server)));

    child_values v;
    for (;;) {
        // Each message is a name and perhaps a number; "idle?" and "end" carry none and leave
        // value at 0.
        std::istringstream words(get_line(up[0]));
        std::string what;
        double value = 0;
        words >> what >> value;
        if (what.empty() || what == "end")
            break;
        if (what == "idle?") {
            // Gives the threads of the timed sessions up to five seconds to finish, so that their
            // memory does not count in the starting figures.
            wait_threads(idle_threads, 5000);
            v["rss0"] = static_cast<double>(proc_status_bytes("VmRSS"));
            v["heap0"] = static_cast<double>(heap_now().total());
            put_line(down[1], "go");
        } else if (what == "ready") {
            v["sessions"] = value;
            if (value > 0) {
                v["rss_per_session"] =
                    (static_cast<double>(proc_status_bytes("VmRSS")) - v["rss0"]) / value;
                v["heap_per_session"] =
                    (static_cast<double>(heap_now().total()) - v["heap0"]) / value;
                // Only the threads beyond the idle server count: from 3 to 23 with 20 sessions
                // open gives 1 each.
                v["threads_per_session"] = static_cast<double>(threads_now() - idle_threads) / value;
            }
            put_line(down[1], "done");
        } else {
            v[what] = value;
        }
    }
    int status = 0;
    // The client's exit status decides whether anything is reported: a client that gave up midway
    // makes the whole run fail.
    waitpid(client, &status, 0);
    cli_ssh_server_stop(server);
    std::system(("rm -rf '" + dir + "'").c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    // Starting points for the differences above, not figures of their own.
    v.erase("rss0");
    v.erase("heap0");
    child_report(v);
    return 0;
}

void measure_ssh(const options &opt) {
    child_result r = run_sessions_child("ssh", opt.telnet_sessions, opt.telnet_trips);
    if (!r.error.empty() || r.values.count("round_trip") == 0) {
        results().unavailable_all("ssh.", r.error.empty() ? "the SSH sessions failed" : r.error);
        return;
    }
    results().set("ssh.connect_key", r.values["connect_key"], unit::nanoseconds);
    results().set("ssh.connect_password", r.values["connect_password"], unit::nanoseconds);
    results().set("ssh.round_trip", r.values["round_trip"], unit::nanoseconds);
    // These are missing when no idle session could be opened; the timings above are still reported
    // then.
    if (r.values.count("rss_per_session") != 0) {
        results().set("ssh.rss_per_session", r.values["rss_per_session"], unit::bytes);
        results().set("ssh.heap_per_session", r.values["heap_per_session"], unit::bytes);
    }
    results().note("ssh: connect to the first prompt (banner included), median of " +
                   std::to_string(kLogins) + " logins each; Enter round trip, median of " +
                   std::to_string(static_cast<long>(r.values["trips"])) +
                   " trips; memory over " + std::to_string(static_cast<long>(r.values["sessions"])) +
                   " idle sessions at their first prompt, " +
                   std::to_string(r.values["threads_per_session"]).substr(0, 4) +
                   " threads each; the client runs in a process of its own");
}

} // namespace vxb
