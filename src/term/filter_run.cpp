// The output filters at work: the stage between a command's output and
// the pager or the terminal.
#include "term/filter_run.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"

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

bool filter_run::passes(const char *text, std::size_t len, uint32_t from) noexcept {
    // The text judged: the line without its LF and a CR before it.
    std::size_t content = len;
    if (content > 0 && text[content - 1] == '\n')
        --content;
    if (content > 0 && text[content - 1] == '\r')
        --content;
    for (uint32_t i = from; i < chain_.size(); ++i) {
        const filter_stage &s = chain_[i];
        switch (s.kind) {
        case filter_kind::include:
            if (!s.matches(text, content))
                return false;
            break;
        case filter_kind::exclude:
            if (s.matches(text, content))
                return false;
            break;
        case filter_kind::begin:
            begun_[i] = begun_[i] || s.matches(text, content);
            if (!begun_[i])
                return false;
            break;
        case filter_kind::count:
            ++counted_[i];
            return false;
        }
    }
    return true;
}

void filter_run::judge_held() noexcept {
    if (passes(line_, len_, 0))
        next_.write(line_, len_);
    len_ = 0;
}

void filter_run::write(const char *text, std::size_t len) noexcept {
    // Lines that pass one after the other go on in one write.
    const char *run = text;
    std::size_t run_len = 0;
    auto let_go = [&] {
        if (run_len > 0)
            next_.write(run, run_len);
        run_len = 0;
    };
    while (len > 0 && !finished_) {
        const void *lf = std::memchr(text, '\n', len);
        const std::size_t line =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char *>(lf) - text) + 1 : len;
        const std::size_t take = std::min(line, kLineMax - len_);
        if (len_ == 0 && (lf != nullptr || take == kLineMax)) {
            // A whole line in this piece: judged where it is.
            if (passes(text, take, 0)) {
                if (run + run_len != text) {
                    let_go();
                    run = text;
                }
                run_len += take;
            } else {
                let_go();
            }
        } else {
            let_go();
            // Without memory for the line, what is held is judged as a
            // line; a piece that cannot be held at all is lost.
            if (!hold(text, take)) {
                if (len_ > 0) {
                    judge_held();
                    continue;
                }
            } else if (line_[len_ - 1] == '\n' || len_ == kLineMax) {
                judge_held();
            }
        }
        text += take;
        len -= take;
    }
    let_go();
}

void filter_run::finish() noexcept {
    if (finished_)
        return;
    if (len_ > 0)
        judge_held();
    // Each count is a line of output for the stages after it.
    for (uint32_t i = 0; i < chain_.size(); ++i) {
        if (chain_[i].kind != filter_kind::count)
            continue;
        char text[48];
        const int n = std::snprintf(text, sizeof(text), "Count: %" PRIu64 "\r\n", counted_[i]);
        if (passes(text, static_cast<std::size_t>(n), i + 1))
            next_.write(text, static_cast<std::size_t>(n));
    }
    finished_ = true;
}

} // namespace cli::detail
