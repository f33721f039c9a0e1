// vx-cli-host as a child process: its arguments and environment, its
// output read with deadlines, signals and its exit status.
//
//   vx_test::Host host;
//   ASSERT_TRUE(host.start({"--no-console", "--telnet", "0"}));
//   uint16_t port = host.telnet_port();
//   ...
//   host.signal(SIGTERM);
//   EXPECT_EQ(host.wait(), 0);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/io.hpp"

extern char **environ;

namespace vx_test {

class Host {
  public:
    Host() = default;
    ~Host() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_fd_, err_fd_})
            if (fd >= 0)
                ::close(fd);
    }
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Starts the host.  `env` holds NAME=VALUE entries added to the test's
    // environment.  With a terminal (a pseudo-terminal's other side), it is
    // the host's controlling terminal and its standard input, output and
    // error; otherwise standard input is `input` (a file holding it) or
    // /dev/null, and the output and the errors go to two pipes.
    bool start(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
               int terminal = -1, const std::optional<std::string> &input = std::nullopt) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (terminal < 0 && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))
            return false;
        int in_fd = input ? ::memfd_create("host-input", MFD_CLOEXEC) : -1;
        if (input && (in_fd < 0 || !write_all(in_fd, *input) || ::lseek(in_fd, 0, SEEK_SET) != 0))
            return false;
        std::vector<std::string> argv_s = command();
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_s;
        for (char **e = environ; *e != nullptr; ++e)
            env_s.emplace_back(*e);
        env_s.insert(env_s.end(), env.begin(), env.end());
        std::vector<char *> envp;
        for (std::string &e : env_s)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            if (terminal >= 0) {
                if (::login_tty(terminal) != 0)
                    ::_exit(126);
            } else {
                int in = in_fd >= 0 ? in_fd : ::open("/dev/null", O_RDONLY);
                ::dup2(in, STDIN_FILENO);
                ::dup2(out[1], STDOUT_FILENO);
                ::dup2(err[1], STDERR_FILENO);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (in_fd >= 0)
            ::close(in_fd);
        if (terminal < 0) {
            ::close(out[1]);
            ::close(err[1]);
            out_fd_ = out[0];
            err_fd_ = err[0];
            out_ = std::make_unique<Reader>(out_fd_);
            err_ = std::make_unique<Reader>(err_fd_);
        }
        return true;
    }

    // The port of "vx-cli-host: telnet on port N", 0 when it does not come.
    uint16_t telnet_port() {
        const std::string head = "vx-cli-host: telnet on port ";
        if (!out_ || !out_->until(head) || !out_->until("\n"))
            return 0;
        std::size_t at = out_->got().find(head) + head.size();
        return static_cast<uint16_t>(std::atoi(out_->got().c_str() + at));
    }

    Reader &out() { return *out_; }
    Reader &err() { return *err_; }
    pid_t pid() const { return pid_; }

    bool signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

    // The exit status (128 + n after signal n), or -1 when the host is
    // still running after `limit`.
    int wait(milliseconds limit = milliseconds(10000)) {
        Clock::time_point deadline = Clock::now() + limit;
        for (;;) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            }
            if (Clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

    // Runs the host to its end: the status, and all it wrote.
    struct Result {
        int status;
        std::string out;
        std::string err;
    };
    static Result run(const std::vector<std::string> &args,
                      const std::vector<std::string> &env = {},
                      const std::optional<std::string> &input = std::nullopt) {
        Host host;
        if (!host.start(args, env, -1, input))
            return {-1, "", ""};
        host.out().until_end();
        host.err().until_end();
        int status = host.wait();
        return {status, host.out().got(), host.err().got()};
    }

  private:
    // The host binary, behind the emulator of a cross-build (the words of
    // VX_HOST_EMULATOR, e.g. "/usr/bin/qemu-aarch64 -L /"): the kernel of
    // the build machine cannot run the target's programs itself.
    static std::vector<std::string> command() {
        std::vector<std::string> words;
#ifdef VX_HOST_EMULATOR
        std::string emulator = VX_HOST_EMULATOR;
        for (std::size_t at = 0; at < emulator.size();) {
            std::size_t end = emulator.find(' ', at);
            if (end == std::string::npos)
                end = emulator.size();
            if (end > at)
                words.push_back(emulator.substr(at, end - at));
            at = end + 1;
        }
#endif
        words.emplace_back(VX_HOST_BINARY);
        return words;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::unique_ptr<Reader> out_;
    std::unique_ptr<Reader> err_;
};

} // namespace vx_test
