#include "session.hpp"

#include <cstring>

#include "children.hpp"
#include "product.hpp"

namespace vxb {

sink::sink() {
    cookie_io_functions_t io{};
    io.write = on_write;
    f_ = fopencookie(this, "w", io);
}

sink::~sink() {
    if (f_ != nullptr)
        std::fclose(f_);
}

ssize_t sink::on_write(void *self, const char *buf, size_t n) {
    auto *s = static_cast<sink *>(self);
    s->bytes_ += n;
    ++s->writes_;
    if (s->capture_)
        s->text_.append(buf, n);
    return static_cast<ssize_t>(n);
}

void sink::capture() {
    std::fflush(f_);
    text_.clear();
    capture_ = true;
}

std::string sink::take() {
    std::fflush(f_);
    capture_ = false;
    return std::move(text_);
}

script::script() {
    cookie_io_functions_t io{};
    io.read = on_read;
    f_ = fopencookie(this, "r", io);
    // One byte per read: the bytes of a script never wait in a buffer for
    // the next one.
    if (f_ != nullptr)
        std::setvbuf(f_, nullptr, _IONBF, 0);
}

script::~script() {
    if (f_ != nullptr)
        std::fclose(f_);
}

void script::set(std::string bytes) {
    bytes_ = std::move(bytes);
    pos_ = 0;
}

ssize_t script::on_read(void *self, char *buf, size_t n) {
    auto *s = static_cast<script *>(self);
    if (n == 0)
        return 0;
    if (s->before_read)
        s->before_read();
    buf[0] = s->pos_ < s->bytes_.size() ? s->bytes_[s->pos_++] : '\x03';
    return 1;
}

channel_log &channel() {
    static channel_log log;
    return log;
}

namespace {

int32_t fake_channel(cli_ioctl_req_t *req, void *) {
    channel_log &log = channel();
    ++log.requests;
    if (log.keep_name) {
        log.last_name = req->cmd_name;
        log.last_words.clear();
        for (uint32_t i = 0; i < req->argc; ++i)
            log.last_words += (i > 0 ? " " : "") + std::string(req->argv[i]);
    }
    req->ret_code = 0;
    req->out_buf[0] = '\0';
    return 0;
}

// The shell's key handlers, timed.  Only one session runs at a time.
uint64_t g_key_ns = 0;

uint32_t timed_key(cli_rl_t *rl, int32_t key) {
    cli_rl_key_fn fn = key == 13   ? cli_shell_key_enter
                       : key == 63 ? cli_shell_key_help
                                   : cli_shell_key_tab;
    uint64_t t0 = now_ns();
    uint32_t r = fn(rl, key);
    // The terminal flushes every write itself, so the time includes the
    // handler's output reaching the stream's sink.
    g_key_ns += now_ns() - t0;
    return r;
}

} // namespace

void install_fake_channel() { cli_cmd_ioctl_channel_set(fake_channel, nullptr); }

std::string install_product_for_sessions(uint32_t node) {
    cli_product_init();
    install_fake_channel();
    uint32_t unmatched = 0;
    std::vector<registration> regs = read_product_configuration(&unmatched);
    const registration *set = longest_command(regs, node, "_set_cmd");
    return set != nullptr ? typed_line(set->cmd) : std::string();
}

uint32_t forward_to_channel(const char *name, int argc, char **argv, char *out, size_t out_size,
                            void *) {
    // What cli_cmd_ioctl() does for the library's handlers: a zeroed block,
    // the name and the arguments, the channel, the answer's text.
    cli_ioctl_req_t req;
    std::memset(&req, 0, sizeof req);
    std::strncpy(req.cmd_name, name, CLI_IOCTL_NAME_SIZE - 1);
    req.argc = static_cast<uint32_t>(argc < CLI_IOCTL_ARGS_MAX ? argc : CLI_IOCTL_ARGS_MAX);
    for (uint32_t i = 0; i < req.argc; ++i)
        std::strncpy(req.argv[i], argv[i], CLI_IOCTL_ARG_SIZE - 1);
    if (fake_channel(&req, nullptr) != 0)
        return 7;
    std::size_t n = strnlen(req.out_buf, CLI_IOCTL_OUT_SIZE);
    if (n >= out_size)
        n = out_size - 1;
    std::memcpy(out, req.out_buf, n);
    out[n] = '\0';
    return req.ret_code;
}

driver::driver(const std::vector<std::pair<uint32_t, std::string>> &path) {
    shell_ = cli_shell_new(in_.file(), out_.file());
    if (shell_ == nullptr)
        return;
    // As the login leaves a session when authentication is off.
    cli_shell_set_user_pri(shell_, 4);
    shell_->state = CLI_STATE_RUNNING;
    // A level text that begins with "-" extends the level before; the
    // library reads that from the format.
    for (const auto &[node, text] : path) {
        if (!text.empty() && text[0] == '-')
            cli_enter_node(shell_, node, "-%s", text.c_str() + 1);
        else
            cli_enter_node(shell_, node, "%s", text.c_str());
    }
    for (int key : {13, 63, 9})
        cli_rl_bind_key(shell_->rl, key, timed_key);
}

driver::~driver() {
    if (shell_ != nullptr)
        cli_shell_delete(shell_);
}

uint64_t driver::press(const std::string &typed, int key) {
    if (shell_ == nullptr)
        return 0;
    // Enter ends the read itself; the Ctrl-C after it is there for a line
    // that Enter leaves open (an empty one).
    in_.set(typed + static_cast<char>(key) + '\x03');
    g_key_ns = 0;
    char *line = cli_rl_readline(shell_->rl, shell_, shell_->prompt);
    cli_strfree(line);
    return g_key_ns;
}

std::string driver::press_and_keep(const std::string &typed, int key) {
    // Only the key's own output is kept: the typing is fed first.
    std::string kept;
    bool armed = false;
    std::size_t at = typed.size();
    in_.before_read = [&, n = std::size_t{0}]() mutable {
        if (n == at) {
            out_.capture();
            armed = true;
        } else if (n == at + 1 && armed) {
            kept = out_.take();
            armed = false;
        }
        ++n;
    };
    press(typed, key);
    if (armed)
        kept = out_.take();
    in_.before_read = nullptr;
    return kept;
}

} // namespace vxb
