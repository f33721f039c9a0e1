// A session of the library on memory streams, driven key by key.
//
// The shell's line editor reads typed bytes from a script and writes to a
// sink that counts (and on demand keeps) every byte.  Enter, "?" and Tab
// are bound to wrappers that time the shell's own handlers, so that a
// figure covers the key's handling and its output, not the typing before.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vx-cli/cli.h"

namespace vxb {

// An output stream that counts the bytes and writes reaching it.
class sink {
public:
    sink();
    ~sink();
    sink(const sink &) = delete;
    sink &operator=(const sink &) = delete;
    FILE *file() const { return f_; }
    uint64_t bytes() const { return bytes_; }
    uint64_t writes() const { return writes_; }
    // Keeps what is written from now on (flushed first) until take().
    void capture();
    std::string take();

private:
    static ssize_t on_write(void *self, const char *buf, size_t n);
    FILE *f_ = nullptr;
    uint64_t bytes_ = 0, writes_ = 0;
    bool capture_ = false;
    std::string text_;
};

// An unbuffered input stream reading a script byte by byte.  Past its end
// it reads Ctrl-C, which ends any pending line, never end of input.
class script {
public:
    script();
    ~script();
    script(const script &) = delete;
    script &operator=(const script &) = delete;
    FILE *file() const { return f_; }
    void set(std::string bytes);
    // Called before every byte is read (the editor has written all its
    // response to the key before).
    std::function<void()> before_read;

private:
    static ssize_t on_read(void *self, char *buf, size_t n);
    FILE *f_ = nullptr;
    std::string bytes_;
    std::size_t pos_ = 0;
};

// The kernel channel stand-in: answers every request at once with code 0
// and no text, counting requests (and keeping the last name and its
// arguments, joined by blanks, when asked).
struct channel_log {
    uint64_t requests = 0;
    bool keep_name = false;
    std::string last_name;
    std::string last_words;
};
channel_log &channel();
void install_fake_channel();
// What a child that serves sessions needs: the product configuration and
// the fake channel installed.  The typed text of the node's longest set
// command, or "" when it has none.
std::string install_product_for_sessions(uint32_t node);
// The same block and channel for the peer's commands (peer_forward_fn).
uint32_t forward_to_channel(const char *name, int argc, char **argv, char *out, size_t out_size,
                            void *ctx);

// A logged-in shell (privilege 4) entered into a chain of nodes.
class driver {
public:
    // path: (node id, prompt text) per level, as cli_enter_node() takes.
    explicit driver(const std::vector<std::pair<uint32_t, std::string>> &path);
    ~driver();
    driver(const driver &) = delete;
    driver &operator=(const driver &) = delete;

    // Types the text, presses the key (13 Enter, 63 "?", 9 Tab) and ends the
    // line (Ctrl-C where the key does not).  Returns the nanoseconds the
    // key's handler took, output included.
    uint64_t press(const std::string &typed, int key);
    // The same, keeping what the key's handler wrote.
    std::string press_and_keep(const std::string &typed, int key);

    cli_shell_t *shell() const { return shell_; }
    const char *prompt() const { return shell_->prompt; }
    sink &out() { return out_; }
    script &in() { return in_; }

private:
    script in_;
    sink out_;
    cli_shell_t *shell_ = nullptr;
};

} // namespace vxb
