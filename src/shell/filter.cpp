// The output filters at work, and their switch.
#include "shell/filter.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/additions.hpp"
#include "core/alloc.hpp"
#include "vx-cli/cli_output.h"

namespace cli::detail {

filter_run::filter_run(const filter_chain &chain, output_sink &next) noexcept
    : chain_(chain), next_(next) {}

filter_run::~filter_run() {
    std::free(line_);
}

bool filter_run::hold(const char *text, std::size_t len) noexcept {
    if (len_ + len + 1 > cap_) {
        std::size_t want = cap_ == 0 ? 256 : cap_;
        while (want < len_ + len + 1)
            want *= 2;
        auto *grown = static_cast<char *>(mem_realloc(line_, want));
        if (grown == nullptr)
            return false;
        line_ = grown;
        cap_ = want;
    }
    std::memcpy(line_ + len_, text, len);
    len_ += len;
    line_[len_] = '\0';
    return true;
}

void filter_run::judge(uint32_t from) noexcept {
    // The text judged: the line without its LF and a CR before it.
    std::size_t content = len_;
    if (content > 0 && line_[content - 1] == '\n')
        --content;
    if (content > 0 && line_[content - 1] == '\r')
        --content;
    const char saved = line_[content];
    line_[content] = '\0';
    bool pass = true;
    for (uint32_t i = from; i < chain_.size() && pass; ++i) {
        const filter_stage &s = chain_[i];
        const bool match = s.has_regex && regexec(&s.regex, line_, 0, nullptr, 0) == 0;
        switch (s.kind) {
        case filter_kind::include:
            pass = match;
            break;
        case filter_kind::exclude:
            pass = !match;
            break;
        case filter_kind::begin:
            begun_[i] = begun_[i] || match;
            pass = begun_[i];
            break;
        case filter_kind::count:
            ++counted_[i];
            pass = false;
            break;
        }
    }
    line_[content] = saved;
    if (pass)
        next_.write(line_, len_);
    len_ = 0;
}

void filter_run::write(const char *text, std::size_t len) noexcept {
    while (len > 0 && !finished_) {
        const void *lf = std::memchr(text, '\n', len);
        std::size_t take = lf != nullptr ? static_cast<std::size_t>(static_cast<const char *>(lf) - text) + 1 : len;
        if (len_ + take > kLineMax)
            take = kLineMax - len_;
        // Without memory for the line, what is held is judged as a line;
        // a piece that cannot be held at all is lost.
        if (!hold(text, take)) {
            if (len_ > 0) {
                judge(0);
                continue;
            }
        } else if (line_[len_ - 1] == '\n' || len_ == kLineMax) {
            judge(0);
        }
        text += take;
        len -= take;
    }
}

void filter_run::finish() noexcept {
    if (finished_)
        return;
    if (len_ > 0)
        judge(0);
    // Each count is a line of output for the stages after it.
    for (uint32_t i = 0; i < chain_.size(); ++i) {
        if (chain_[i].kind != filter_kind::count)
            continue;
        char text[48];
        const int n = std::snprintf(text, sizeof(text), "Count: %" PRIu64 "\r\n", counted_[i]);
        len_ = 0;
        if (hold(text, static_cast<std::size_t>(n)))
            judge(i + 1);
    }
    finished_ = true;
}

} // namespace cli::detail

extern "C" {

void cli_shell_filter_enable(uint8_t on) noexcept {
    cli::detail::set_filters_on(on != 0);
}

} // extern "C"
