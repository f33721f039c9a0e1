#include "ssh/channel_session.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_output.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_session.h"

namespace cli::ssh {

namespace {

// The session that runs on this thread: its Enter key finds it here.
thread_local channel_session *t_current = nullptr;

// What the library puts in place of each character of a secret word in the
// line it reports (and the history keeps).
constexpr char kMask = '*';

uint16_t clamp_size(uint32_t n) {
    return static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF));
}

template <typename T>
T read_shared(const T &field) {
    return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_acquire);
}

} // namespace

channel_session::channel_session(port &port, setup setup) : port_(port), setup_(std::move(setup)) {
    if (setup_.command)
        script_.emplace(*setup_.command);
}

channel_session::~channel_session() = default;

void channel_session::run() {
    owner_ = std::this_thread::get_id();
    if (script_ && script_->refused())
        return; // its report says why
    cookie_io_functions_t in_io{};
    in_io.read = read_cookie;
    cookie_io_functions_t out_io{};
    out_io.write = write_cookie;
    in_ = ::fopencookie(this, "r", in_io);
    out_ = ::fopencookie(this, "w", out_io);
    if (in_ != nullptr && out_ != nullptr) {
        std::setvbuf(in_, in_buffer_, _IOFBF, sizeof(in_buffer_));
        std::setvbuf(out_, out_buffer_, _IOFBF, sizeof(out_buffer_));
        shell_ = cli_shell_new(in_, out_);
    }
    if (shell_ != nullptr) {
        // A script has no terminal (it is never paged); a shell has the
        // size of its pty, when it asked for one.
        if (!script_ && (setup_.cols != 0 || setup_.rows != 0))
            cli_shell_term_size_set(shell_, clamp_size(setup_.cols), clamp_size(setup_.rows));
        cli_shell_line_result_hook_set(shell_, on_line, this);
        cli_session_origin_set(shell_, "ssh", setup_.peer.c_str());
        cli_session_account_set(shell_, setup_.account.c_str());
        // Every Enter of the session's own table is seen first (not those
        // of a command's prompted input, which has its own table).
        cli_rl_bind_key(shell_->rl, 13, enter_key);
        last_enter_ = clock::now();
        channel_session *outer = t_current;
        t_current = this;
        // The banner for people, none for a script.
        cli_shell_run(shell_, setup_.privilege, script_ ? 0 : 1);
        t_current = outer;
        if (holding_) {
            std::fflush(out_);
            release_line(nullptr); // a line that never ran to its end
        }
        // A script's session leaves its last prompt without a line end.
        if (script_)
            std::fputs("\r\n", out_);
        cli_shell_delete(shell_);
        shell_ = nullptr;
    }
    if (out_ != nullptr)
        std::fclose(out_); // the rest of the output goes out
    if (in_ != nullptr)
        std::fclose(in_);
    in_ = out_ = nullptr;
    flush_batch();
    flush_pending();
    if (script_)
        script_->finish();
}

void channel_session::resize(uint32_t cols, uint32_t rows) {
    setup_.cols = cols;
    setup_.rows = rows;
    if (shell_ != nullptr && !script_)
        cli_shell_term_size_set(shell_, clamp_size(cols), clamp_size(rows));
}

ssize_t channel_session::read_cookie(void *cookie, char *buf, std::size_t size) {
    try {
        return static_cast<channel_session *>(cookie)->read_input(buf, size);
    } catch (...) {
        return -1;
    }
}

// A failed write returns 0, never -1: glibc takes the result of a cookie's
// write as a count, and a -1 made fwrite() copy past the end of its data.
ssize_t channel_session::write_cookie(void *cookie, const char *data, std::size_t size) {
    try {
        return std::max<ssize_t>(static_cast<channel_session *>(cookie)->write_output(data, size), 0);
    } catch (...) {
        return 0;
    }
}

uint32_t channel_session::enter_key(cli_rl_t *rl, int32_t key) {
    channel_session *self = t_current;
    if (self == nullptr)
        return cli_shell_key_enter(rl, key);
    self->last_enter_ = clock::now();
    if (self->script_) {
        self->script_->entered();
        self->line_entered(rl->end == 0);
    }
    // The line's echo goes out before its command runs, and what the
    // command writes goes out as it writes it.
    if (!self->script_ && self->out_ != nullptr) {
        std::fflush(self->out_);
        if (!self->flush_batch())
            self->output_failed_ = true;
    }
    self->in_enter_ = true;
    uint32_t result = cli_shell_key_enter(rl, key);
    self->in_enter_ = false;
    return result;
}

void channel_session::on_line(cli_shell_t *, const char *line, uint32_t code, void *ctx) {
    auto *self = static_cast<channel_session *>(ctx);
    if (self->script_) {
        try {
            self->script_->result(line, code);
        } catch (...) {
        }
        self->release_line(line);
    }
}

bool channel_session::editor_closed() const {
    return shell_ != nullptr && shell_->rl != nullptr && read_shared(shell_->rl->closed) != 0;
}

bool channel_session::idle_expired() const {
    if (setup_.idle_ms == 0 || shell_ == nullptr)
        return false;
    // The host's own idle timer, when it runs one for this session, decides.
    if (read_shared(shell_->timer) != 0)
        return false;
    return clock::now() - last_enter_ >= std::chrono::milliseconds(setup_.idle_ms);
}

std::size_t channel_session::take_client_bytes(char *buf, std::size_t size) {
    long n = port_.receive(buf, size);
    if (n < 0) {
        input_ended_ = true;
        return 0;
    }
    // In place: the text never grows (an LF becomes CR or goes).
    std::size_t kept = 0;
    for (long i = 0; i < n; ++i) {
        char c = buf[i];
        if (c == '\n') {
            if (!last_was_cr_)
                buf[kept++] = '\r';
            last_was_cr_ = false;
            continue;
        }
        last_was_cr_ = c == '\r';
        buf[kept++] = c;
    }
    return kept;
}

ssize_t channel_session::read_input(char *buf, std::size_t size) {
    for (;;) {
        flush_pending();
        if (output_failed_ || port_.stopping() || editor_closed())
            return 0;
        if (script_) {
            // Traffic of the client (its close, window changes) between
            // lines; its own input is not read.
            if (!port_.pump(0))
                return 0;
            if (!holding_ && script_->at_line_start())
                hold_line();
            return static_cast<ssize_t>(script_->read_keys(buf, size));
        }
        if (!input_ended_) {
            // A line feed after a carriage return yields no key: the next
            // of the bytes at hand is read, not waited for.
            std::size_t n = 0;
            do
                n = take_client_bytes(buf, size);
            while (n == 0 && !input_ended_ && port_.holds_input());
            if (n > 0)
                return static_cast<ssize_t>(n);
        }
        // The answers to the keys read so far go out before any wait.
        if (!flush_batch()) {
            output_failed_ = true;
            return 0;
        }
        if (input_ended_)
            return 0;
        if (idle_expired()) {
            // As the host's timer would: the message, then the end.
            cli_session_timeout(shell_);
            flush_pending();
            return 0;
        }
        int wait = kPollMs;
        if (setup_.idle_ms != 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                last_enter_ + std::chrono::milliseconds(setup_.idle_ms) - clock::now());
            wait = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, kPollMs));
        }
        if (!port_.pump(wait))
            input_ended_ = true;
    }
}

ssize_t channel_session::write_output(const char *data, std::size_t size) {
    if (output_failed_)
        return -1;
    if (std::this_thread::get_id() != owner_) {
        // Not this thread's channel to drive: the session's thread sends it
        // at its next look.
        {
            std::lock_guard<std::mutex> lock(pending_mutex_);
            std::size_t room = kPendingMax - std::min(kPendingMax, pending_.size());
            pending_.append(data, std::min(size, room));
            has_pending_.store(true, std::memory_order_release);
        }
        port_.wake();
        return static_cast<ssize_t>(size);
    }
    if (holding_) {
        held_.append(data, size);
        if (held_.size() > kHeldMax)
            release_line(nullptr, false); // (inside the stream's own write)
        return static_cast<ssize_t>(size);
    }
    // The answers to keys are held until the session asks for more input
    // than it has at hand: keys that came together (a line pasted, or sent
    // whole by a program) are answered in one packet, not one a key, and a
    // key typed alone is answered as soon as it has been handled.
    if (!script_ && !in_enter_ && batch_.size() + size <= kBatchMax) {
        batch_.append(data, size);
        return static_cast<ssize_t>(size);
    }
    flush_pending();
    if (output_failed_ || !send_all(data, size)) {
        output_failed_ = true;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

bool channel_session::flush_batch() { return send_all(nullptr, 0); }

void channel_session::hold_line() {
    // What the session wrote before (its prompt) goes out first.
    if (out_ != nullptr)
        std::fflush(out_);
    holding_ = true;
    entered_ = false;
    echo_len_ = 0;
    held_.clear();
}

void channel_session::line_entered(bool empty) {
    if (!holding_ || entered_)
        return;
    entered_empty_ = empty;
    if (out_ != nullptr)
        std::fflush(out_); // the echo, into held_
    entered_ = true;
    echo_len_ = held_.size();
    typed_.assign(script_->line_keys());
}

// The echo is the keys as typed when they are what the held text begins
// with; the masked line has the same length, a mask for each secret byte.
// Without the masked line (the line did not finish, or printed too much),
// every word but the first is masked.  A line the library reports without a mask
// holds no secret, whatever its keys printed.
void channel_session::release_line(const char *masked, bool flush) {
    if (!holding_)
        return;
    if (flush && out_ != nullptr)
        std::fflush(out_);
    holding_ = false;
    std::string text;
    text.swap(held_);
    std::size_t echo = entered_ ? echo_len_ : text.size();
    std::string_view keys = entered_ ? std::string_view(typed_) : script_->line_keys();
    if ((masked != nullptr && (keys == masked || std::strchr(masked, kMask) == nullptr)) ||
        (entered_ && entered_empty_)) {
        // Nothing secret in it (also a line whose "?" printed its help, or
        // that was empty at its Enter, as after a "?" alone): all goes out
        // as it was.
    } else if (echo >= keys.size() && text.compare(0, keys.size(), keys) == 0) {
        if (masked != nullptr && std::strlen(masked) == keys.size()) {
            text.replace(0, keys.size(), masked);
        } else {
            std::size_t word_end = keys.find(' ', keys.find_first_not_of(' '));
            for (std::size_t i = word_end; i < keys.size(); ++i)
                if (text[i] != ' ')
                    text[i] = '*';
        }
    } else {
        // Not the keys as typed (a "?" in the line printed its help): none
        // of what came before its Enter is shown.
        text.erase(0, echo);
    }
    entered_ = false;
    if (!text.empty() && !output_failed_ && !send_all(text.data(), text.size()))
        output_failed_ = true;
}

void channel_session::flush_pending() {
    if (std::this_thread::get_id() != owner_ || output_failed_)
        return;
    // Looked at for every read of input: the lock is taken only when there
    // is something.
    if (!has_pending_.load(std::memory_order_acquire))
        return;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        text.swap(pending_);
        has_pending_.store(false, std::memory_order_relaxed);
    }
    if (!text.empty() && !send_all(text.data(), text.size()))
        output_failed_ = true;
}

bool channel_session::send_all(const char *data, std::size_t size) {
    if (!batch_.empty()) {
        std::string held;
        held.swap(batch_);
        if (output_failed_ || !send_out(held.data(), held.size()))
            return false;
    }
    return size == 0 || send_out(data, size);
}

bool channel_session::send_out(const char *data, std::size_t size) {
    const auto limit = std::chrono::milliseconds(setup_.send_timeout_ms);
    clock::time_point progress = clock::now();
    while (size > 0) {
        if (port_.stopping())
            return false;
        long n = port_.send(data, size);
        if (n < 0)
            return false;
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            progress = clock::now();
            continue;
        }
        // The client's window is full: wait for it to take some.
        if (setup_.send_timeout_ms != 0 && clock::now() - progress >= limit)
            return false;
        if (!port_.pump(kPollMs))
            return false;
    }
    return true;
}

} // namespace cli::ssh
