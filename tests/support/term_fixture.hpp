// A terminal for tests: the keys come from a fixed byte string, the output
// goes to memory and is compared byte for byte.
//
//   vx_test::Term term("abc\r");
//   cli_rl_t *rl = cli_rl_new(term.in(), term.out_stream());
//   ...
//   EXPECT_EQ(term.out(), "> abc\r\n");
//
// PipeTerm is the same over two pipes, for tests in which the session runs
// on a thread of its own and keys are typed while it waits.  CountedTerm
// counts the writes that answer each key.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vx_test {

class Term {
public:
    explicit Term(std::string_view keys = {}) : keys_(keys) {
        in_ = fmemopen(keys_.data(), keys_.size(), "r");
        out_ = open_memstream(&buf_, &len_);
        if (in_ == nullptr || out_ == nullptr)
            std::abort();
    }
    ~Term() {
        std::fclose(in_);
        std::fclose(out_);
        std::free(buf_);
    }
    Term(const Term &) = delete;
    Term &operator=(const Term &) = delete;

    FILE *in() const { return in_; }
    FILE *out_stream() const { return out_; }

    // Every byte written so far (flushes the output stream first).
    std::string out() {
        std::fflush(out_);
        return std::string(buf_, len_);
    }

    // The bytes written since the previous take(), for checking the output
    // of one step at a time.
    std::string take() {
        std::string all = out();
        std::string fresh = all.substr(taken_);
        taken_ = all.size();
        return fresh;
    }

    // The keys nobody has read yet (reads them).
    std::string unread() {
        std::string rest;
        for (int c = std::getc(in_); c != EOF; c = std::getc(in_))
            rest.push_back(static_cast<char>(c));
        return rest;
    }

private:
    std::string keys_;
    FILE *in_ = nullptr;
    FILE *out_ = nullptr;
    char *buf_ = nullptr;
    std::size_t len_ = 0;
    std::size_t taken_ = 0;
};

class PipeTerm {
public:
    PipeTerm() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            std::abort();
        keys_fd_ = in[1];
        screen_fd_ = out[0];
        in_ = fdopen(in[0], "r");
        out_ = fdopen(out[1], "w");
        if (in_ == nullptr || out_ == nullptr)
            std::abort();
    }
    ~PipeTerm() {
        close_output();
        std::fclose(in_);
        if (keys_fd_ >= 0)
            close(keys_fd_);
        close(screen_fd_);
    }
    PipeTerm(const PipeTerm &) = delete;
    PipeTerm &operator=(const PipeTerm &) = delete;

    FILE *in() const { return in_; }
    FILE *out_stream() const { return out_; }

    // Types keys; the session reads them when it is ready.
    void type(std::string_view keys) {
        if (write(keys_fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            std::abort();
    }

    // Waits for the next n bytes of output (fewer if it ends or nothing
    // comes for ten seconds, so that a fault fails the test instead of
    // hanging it).
    std::string wait_output(std::size_t n) {
        std::string got;
        while (got.size() < n) {
            pollfd p{screen_fd_, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1)
                break;
            char buf[256];
            ssize_t r = read(screen_fd_, buf, std::min(sizeof buf, n - got.size()));
            if (r <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(r));
        }
        return got;
    }

    // Closes the output stream (flushing what it holds) and returns every
    // byte not read yet.  Only once nothing writes to the stream any more.
    std::string rest_of_output() {
        close_output();
        std::string got;
        char buf[256];
        for (ssize_t r; (r = read(screen_fd_, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(r));
        return got;
    }

private:
    void close_output() {
        if (out_ != nullptr)
            std::fclose(out_);
        out_ = nullptr;
    }

    FILE *in_ = nullptr;
    FILE *out_ = nullptr;
    int keys_fd_ = -1;
    int screen_fd_ = -1;
};

// Keys read one byte at a time from a script, and an output stream that
// counts the writes reaching it: the writes between two reads are the
// answer to one key (or to one byte of an escape sequence).
class CountedTerm {
  public:
    explicit CountedTerm(std::string keys) : keys_(std::move(keys)) {
        cookie_io_functions_t in_io{};
        in_io.read = on_read;
        in_ = fopencookie(this, "r", in_io);
        cookie_io_functions_t out_io{};
        out_io.write = on_write;
        out_ = fopencookie(this, "w", out_io);
        if (in_ == nullptr || out_ == nullptr)
            std::abort();
        std::setvbuf(in_, nullptr, _IONBF, 0);
    }
    ~CountedTerm() {
        std::fclose(in_);
        std::fclose(out_);
    }
    CountedTerm(const CountedTerm &) = delete;
    CountedTerm &operator=(const CountedTerm &) = delete;

    FILE *in() const { return in_; }
    FILE *out() const { return out_; }
    // For every byte read: the writes since the read before it.
    const std::vector<int> &writes_before_read() const { return before_read_; }
    const std::string &screen() const { return screen_; }

  private:
    static ssize_t on_read(void *self, char *buf, size_t n) {
        auto *t = static_cast<CountedTerm *>(self);
        t->before_read_.push_back(t->writes_);
        t->writes_ = 0;
        if (n == 0 || t->pos_ == t->keys_.size())
            return 0;
        buf[0] = t->keys_[t->pos_++];
        return 1;
    }
    static ssize_t on_write(void *self, const char *buf, size_t n) {
        auto *t = static_cast<CountedTerm *>(self);
        ++t->writes_;
        t->screen_.append(buf, n);
        return static_cast<ssize_t>(n);
    }
    std::string keys_;
    std::size_t pos_ = 0;
    int writes_ = 0;
    std::vector<int> before_read_;
    std::string screen_;
    FILE *in_ = nullptr;
    FILE *out_ = nullptr;
};

// Key bytes, to be joined with string literal concatenation (ESC "[A"): a
// hex escape followed by a letter would swallow it.
#define VX_ESC "\x1b"
#define VX_UP "\x1b[A"
#define VX_DOWN "\x1b[B"
#define VX_RIGHT "\x1b[C"
#define VX_LEFT "\x1b[D"
#define VX_CTRL_A "\x01"
#define VX_CTRL_B "\x02"
#define VX_CTRL_C "\x03"
#define VX_CTRL_D "\x04"
#define VX_CTRL_E "\x05"
#define VX_CTRL_K "\x0b"
#define VX_CTRL_L "\x0c"
#define VX_CTRL_N "\x0e"
#define VX_CTRL_U "\x15"
#define VX_CTRL_Y "\x19"
#define VX_BS "\x08"
#define VX_DEL "\x7f"
#define VX_BEL "\x07"

} // namespace vx_test
