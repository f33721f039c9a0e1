#include "ssh/exec_script.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "vx-cli/cli_match.h"

namespace cli::ssh {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// What the error code means, as the session shows it.
std::string code_text(uint32_t code) {
    const char *message = cli_get_error_str(code);
    std::string number = "code " + std::to_string(code);
    if (message == nullptr || *message == '\0')
        return number;
    return std::string(message) + " (" + number + ")";
}

} // namespace

// A command holding a NUL is not run at all: what a client shows or logs
// of it may end at the NUL, and what it means after it is not known.
exec_script::exec_script(std::string text) : text_(std::move(text)) {
    if (text_.find('\0') != std::string::npos) {
        refused_ = true;
        failures_ = 1;
        first_ = "exec: not run: the command holds a NUL character";
        text_.clear();
    }
}

// Only text the session has shown (with its secret words masked) is named:
// a line that was never typed might hold a password in the clear.
void exec_script::fail(unsigned number, std::string_view text, std::string why) {
    if (failures_++ != 0)
        return;
    first_ = "exec line " + std::to_string(number) + ": ";
    if (!text.empty())
        first_.append(text).append(": ");
    first_ += why;
}

bool exec_script::next_line() {
    while (at_ < text_.size()) {
        std::size_t lf = text_.find('\n', at_);
        std::size_t stop = lf == std::string::npos ? text_.size() : lf;
        std::string_view line(text_.data() + at_, stop - at_);
        at_ = lf == std::string::npos ? text_.size() : lf + 1;
        ++number_;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        auto first = std::find_if_not(line.begin(), line.end(), blank);
        if (first == line.end() || *first == '#')
            continue;
        if (line.size() > kLineMax) {
            fail(number_, "", "not run: longer than " + std::to_string(kLineMax) + " characters");
            continue;
        }
        bool control = std::any_of(line.begin(), line.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && u != '\t') || u == 0x7f;
        });
        if (control) {
            fail(number_, "", "not run: it holds a control character");
            continue;
        }
        keys_.assign(line);
        std::replace(keys_.begin(), keys_.end(), '\t', ' ');
        keys_ += '\r';
        key_at_ = 0;
        typed_ = number_;
        return true;
    }
    return false;
}

std::size_t exec_script::read_keys(char *buf, std::size_t size) {
    if (key_at_ == keys_.size()) {
        keys_.clear();
        key_at_ = 0;
        if (!next_line())
            return 0;
    }
    std::size_t n = std::min(size, keys_.size() - key_at_);
    std::memcpy(buf, keys_.data() + key_at_, n);
    key_at_ += n;
    return n;
}

void exec_script::result(const char *line, uint32_t code) {
    if (code != 0)
        fail(entered_, line != nullptr ? line : "", code_text(code));
}

void exec_script::finish() {
    // The keys of a line were read but the session ended before its Enter
    // ran it (logout in the middle of a line cannot happen: a line ends in
    // its CR), or lines were left.
    bool left = key_at_ < keys_.size();
    keys_.clear();
    key_at_ = 0;
    if (left || next_line())
        fail(typed_, "", "not run: the session had ended");
}

std::string exec_script::report() const {
    if (failures_ == 0)
        return "";
    std::string text = first_ + "\n";
    if (failures_ > 1)
        text += "exec: " + std::to_string(failures_) + " lines failed\n";
    return text;
}

} // namespace cli::ssh
