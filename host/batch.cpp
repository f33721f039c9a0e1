#include "batch.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_user.h"

namespace vx_host {

namespace {

std::atomic<Batch *> active{nullptr};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

// ---------------------------------------------------------------------------

bool LineSource::fill() {
    if (end_)
        return false;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error_ = std::strerror(errno);
        if (n <= 0) {
            end_ = true;
            return false;
        }
        buf_.erase(0, pos_);
        pos_ = 0;
        buf_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
}

bool LineSource::next(Line &line) {
    line = Line{};
    // More than the editor takes is not kept: a line without an end uses
    // no more memory than that.
    for (;;) {
        std::size_t lf = buf_.find('\n', pos_);
        std::size_t stop = lf != std::string::npos ? lf : buf_.size();
        std::size_t room = kLineMax + 2 - line.text.size(); // a CR, and one too many
        line.text.append(buf_, pos_, std::min(stop - pos_, room));
        pos_ = lf != std::string::npos ? lf + 1 : buf_.size();
        if (lf != std::string::npos)
            break;
        if (!fill()) {
            if (line.text.empty() && !line.too_long)
                return false;
            break;
        }
    }
    if (!line.text.empty() && line.text.back() == '\r')
        line.text.pop_back();
    if (line.text.size() > kLineMax) {
        line.too_long = true;
        line.text.resize(kLineMax);
    }
    line.number = ++number_;
    return true;
}

// ---------------------------------------------------------------------------

// Told of every Enter of the session (the idle timer is restarted then,
// before the line runs): the line of that Enter is the one typed last.  A
// command that reads input of its own reads later lines with the input
// keys, which restart nothing, so its outcome stays with its own line.
class Batch::Link : public SessionLink {
  public:
    explicit Link(Batch &batch) : batch_(batch) {}
    void session_started() noexcept override { batch_.entered_ = batch_.typed_; }
    void session_timed_out() noexcept override {}

  private:
    Batch &batch_;
};

Batch::Batch(LineSource &lines, std::string name, TimerService &timers)
    : lines_(lines), name_(std::move(name)), timers_(timers) {}

Batch::~Batch() = default;

void Batch::fail(unsigned number, const std::string &text, const std::string &why) {
    if (failures_++ == 0) {
        first_number_ = number;
        first_text_ = text;
        first_why_ = why;
    }
}

void Batch::take(const LineSource::Line &line) {
    std::size_t first = 0;
    while (first < line.text.size() && is_blank(line.text[first]))
        ++first;
    if (first == line.text.size() || line.text[first] == '#')
        return;
    if (line.too_long) {
        fail(line.number, line.text.substr(0, 40) + "...",
             "not run: longer than " + std::to_string(LineSource::kLineMax) + " characters");
        return;
    }
    std::string keys;
    for (char c : line.text) {
        auto u = static_cast<unsigned char>(c);
        if (u == '\t') {
            c = ' ';
        } else if (u < 0x20 || u == 0x7f) {
            fail(line.number, "", "not run: it holds a control character");
            return;
        }
        keys.push_back(c);
    }
    keys_ = keys + "\r";
    key_at_ = 0;
    typed_ = line.number;
}

// The session's input: the keys of one line at a time, so that the library
// asks for the next line only once it has read the whole of the last one.
ssize_t Batch::read_keys(void *cookie, char *buf, size_t size) {
    auto *batch = static_cast<Batch *>(cookie);
    if (batch->login_failed_)
        return 0;
    try {
        while (batch->key_at_ == batch->keys_.size()) {
            LineSource::Line line;
            if (!batch->lines_.next(line))
                return 0;
            batch->keys_.clear();
            batch->key_at_ = 0;
            batch->take(line);
        }
        std::size_t n = std::min(size, batch->keys_.size() - batch->key_at_);
        std::memcpy(buf, batch->keys_.data() + batch->key_at_, n);
        batch->key_at_ += n;
        return static_cast<ssize_t>(n);
    } catch (...) {
        return -1;
    }
}

void Batch::on_result(cli_shell_t * /*shell*/, const char *line, uint32_t code) {
    Batch *batch = active.load();
    if (batch == nullptr || code == 0)
        return;
    try {
        const char *message = cli_get_error_str(code);
        std::string why = *message != '\0' ? std::string(message) + " (code " +
                                                 std::to_string(code) + ")"
                                           : "code " + std::to_string(code);
        batch->fail(batch->entered_, line != nullptr ? line : "", why);
    } catch (...) {
        ++batch->failures_;
    }
}

// A script that fails its login must not go on typing its commands at
// the login's questions (the last of them would be taken for a password):
// the run ends there, with the password's line named.
void Batch::on_login_attempt(cli_shell_t * /*shell*/, const char * /*name*/, uint32_t admitted) {
    Batch *batch = active.load();
    if (batch == nullptr || admitted != 0)
        return;
    batch->login_failed_ = true;
    batch->keys_.clear();
    batch->key_at_ = 0;
    try {
        batch->fail(batch->typed_, "", "login failed");
    } catch (...) {
        ++batch->failures_;
    }
}

int Batch::run(FILE *out) {
    cookie_io_functions_t io{};
    io.read = read_keys;
    FILE *in = ::fopencookie(this, "r", io);
    if (in == nullptr) {
        std::fprintf(stderr, "vx-cli-host: %s: cannot start the session\n", name_.c_str());
        return 1;
    }
    install_session_timers(&timers_);
    set_thread_session_link(std::make_shared<Link>(*this));
    active.store(this);
    cli_shell_result_hook_set(on_result);
    cli_user_login_hook_set(on_login_attempt);

    cli_main(1, in, out);
    // The session leaves its last prompt (or its logout) without a line end.
    std::fputs("\r\n", out);

    cli_user_login_hook_set(nullptr);
    cli_shell_result_hook_set(nullptr);
    active.store(nullptr);
    set_thread_session_link(nullptr);
    std::fclose(in);

    // The session ended before the lines did (after a failed login, the
    // lines after it were never meant to run).
    if (key_at_ == keys_.size() && !login_failed_) {
        LineSource::Line line;
        while (lines_.next(line)) {
            unsigned before = typed_;
            take(line);
            if (typed_ != before) {
                fail(line.number, line.text, "not run: the session had ended");
                break;
            }
        }
    }
    if (!lines_.error().empty())
        fail(0, "", "cannot read further: " + lines_.error());
    std::fflush(out);
    if (failures_ == 0)
        return 0;
    std::string where = name_;
    if (first_number_ != 0)
        where += ':' + std::to_string(first_number_);
    std::fprintf(stderr, "vx-cli-host: %s: %s%s%s\n", where.c_str(), first_text_.c_str(),
                 first_text_.empty() ? "" : ": ", first_why_.c_str());
    if (failures_ > 1)
        std::fprintf(stderr, "vx-cli-host: %s: %u lines failed\n", name_.c_str(), failures_);
    return 1;
}

} // namespace vx_host
