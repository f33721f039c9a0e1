// The filters of a typed line at work on its command's output: the lines
// the handler prints go through the stages of the chain in turn, and those
// that pass go on to the next sink (the pager, or the terminal).  A line is
// judged without its line end and passed with it.  A line longer than
// kLineMax bytes is judged in pieces of that size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/filter_chain.hpp"
#include "term/output_sink.hpp"

namespace cli::detail {

class filter_run final : public output_sink {
  public:
    static constexpr std::size_t kLineMax = 64 * 1024;

    filter_run(const filter_chain &chain, output_sink &next) noexcept;
    ~filter_run();
    filter_run(const filter_run &) = delete;
    filter_run &operator=(const filter_run &) = delete;

    void write(const char *text, std::size_t len) noexcept override;
    // The output has ended: the last line (without its line end), then
    // what the counting stages counted.
    void finish() noexcept;

  private:
    // The line (len bytes, its line end included when it has one) passes
    // the stages from `from` on.
    bool passes(const char *text, std::size_t len, uint32_t from) noexcept;
    // Judges the line held so far, and lets it go on when it passes.
    void judge_held() noexcept;
    bool hold(const char *text, std::size_t len) noexcept;

    const filter_chain &chain_;
    output_sink &next_;
    char *line_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
    bool finished_ = false;
    bool begun_[filter_chain::kMaxStages] = {};
    uint64_t counted_[filter_chain::kMaxStages] = {};
};

} // namespace cli::detail
