// The owner of a split line.
#include "core/parsed_line.hpp"

#include <cstdlib>
#include <cstring>

#include "core/additions.hpp"
#include "core/chars.hpp"
#include "core/filter_chain.hpp"
#include "core/match.hpp"

namespace cli::detail {

parsed_line::parsed_line(const char *line, pipe_split split) noexcept
    : words_(cli_cmd_input_info_new(line)), no_text_(line == nullptr || line[0] == '\0'),
      text_(line) {
    if (words_ == nullptr || split == pipe_split::none || !filters_on())
        return;
    const uint32_t at = filter_start(*words_, split == pipe_split::help);
    if (at >= words_->token_num)
        return;
    total_ = words_->token_num;
    filters_open_ = words_->last_token_open != 0;
    // The command's words end before the "|", which stands apart.
    words_->token_num = at;
    words_->last_token_open = 0;
}

parsed_line::~parsed_line() {
    if (words_ == nullptr)
        return;
    join_filters();
    cli_cmd_input_info_delete(words_);
}

void parsed_line::join_filters() noexcept {
    if (total_ == 0)
        return;
    words_->token_num = total_;
    words_->last_token_open = filters_open_ ? 1 : 0;
    total_ = 0;
}

bool parsed_line::resplit_from(const char *line_now, std::size_t start) noexcept {
    join_filters();
    text_ = line_now;
    cli_cmd_input_info_t &w = *words_;
    // The words that end before the edit stay; the first one that reaches
    // it (it held the edited bytes, or the new text is joined to it) goes.
    uint32_t keep = w.token_num;
    while (keep > 0 && w.token_offset[keep - 1] + std::strlen(w.token[keep - 1]) >= start)
        --keep;
    const std::size_t from = keep < w.token_num ? w.token_offset[keep] : start;
    for (uint32_t i = keep; i < w.token_num; ++i) {
        explicit_bzero(w.token[i], std::strlen(w.token[i]));
        std::free(w.token[i]);
        w.token[i] = nullptr;
    }
    w.token_num = keep;
    const std::size_t len = std::strlen(line_now);
    w.last_token_open = (len == 0 || is_c_space(line_now[len - 1])) ? 0 : 1;
    no_text_ = len == 0;
    return split_words(words_, line_now, from);
}

} // namespace cli::detail
