// The owner of a split line.
#include "core/parsed_line.hpp"

#include <cstdlib>
#include <cstring>

#include "core/chars.hpp"
#include "core/match.hpp"

namespace cli::detail {

parsed_line::parsed_line(const char *line) noexcept
    : words_(cli_cmd_input_info_new(line)), no_text_(line == nullptr || line[0] == '\0') {}

parsed_line::~parsed_line() {
    if (words_ != nullptr)
        cli_cmd_input_info_delete(words_);
}

bool parsed_line::resplit_from(const char *line_now, std::size_t start) noexcept {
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
