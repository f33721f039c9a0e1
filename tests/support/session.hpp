// Whole sessions for tests: keystrokes in from a byte string, every byte
// the library writes out to memory, compared exactly.
//
//   vx_test::Session s;                       // streams only
//   std::string out = s.run("enable\rconfig\r");
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vx-cli/cli_shell.h"

namespace vx_test {

class Session {
public:
    explicit Session(std::string_view keys = {}) : keys_(keys) { open(); }
    ~Session() { close(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    FILE *in() const { return in_; }
    FILE *out_stream() const { return out_; }

    // Runs cli_main on the keys and returns what it wrote.
    std::string run(std::string_view keys, int32_t single_session = 1) {
        close();
        keys_ = keys;
        open();
        cli_main(single_session, in_, out_);
        return out();
    }

    // Everything written so far; safe while a session thread writes.
    std::string out() {
        flockfile(out_);
        fflush_unlocked(out_);
        std::string copy(buf_, len_);
        funlockfile(out_);
        return copy;
    }

private:
    void open() {
        // fmemopen of an empty buffer is refused by some C libraries.
        in_ = keys_.empty() ? std::fopen("/dev/null", "r")
                            : fmemopen(keys_.data(), keys_.size(), "r");
        out_ = open_memstream(&buf_, &len_);
        if (in_ == nullptr || out_ == nullptr)
            std::abort();
    }
    void close() {
        if (in_ != nullptr)
            std::fclose(in_);
        if (out_ != nullptr)
            std::fclose(out_);
        std::free(buf_);
        in_ = out_ = nullptr;
        buf_ = nullptr;
        len_ = 0;
    }

    std::string keys_;
    FILE *in_ = nullptr;
    FILE *out_ = nullptr;
    char *buf_ = nullptr;
    std::size_t len_ = 0;
};

// The prompt and typed text of one Enter with no output (the line check and
// dispatch both end with a new line).
inline std::string typed(std::string_view prompt, std::string_view text) {
    return std::string(prompt) + std::string(text) + "\r\n";
}

} // namespace vx_test
