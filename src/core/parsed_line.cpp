// The owner of a split line.
#include "core/parsed_line.hpp"

#include <string.h> // explicit_bzero

#include <cstdlib>
#include <cstring>

#include "core/additions.hpp"
#include "core/alloc.hpp"
#include "core/chars.hpp"
#include "core/filter_chain.hpp"

namespace cli::detail {

parsed_line::parsed_line(const char *line, pipe_split split_at) noexcept : text_(line) {
    words_.token_num = 0;
    words_.last_token_open = 0;
    if (line == nullptr) {
        // The record's own constructor gives the assertion message.
        cli_cmd_input_info_new(nullptr);
        return;
    }
    ok_ = split(line);
    if (!ok_ || split_at == pipe_split::none || !filters_on())
        return;
    const uint32_t at = filter_start(words_, split_at == pipe_split::help);
    if (at >= words_.token_num)
        return;
    total_ = words_.token_num;
    filters_open_ = words_.last_token_open != 0;
    // The command's words end before the "|", which stands apart.
    words_.token_num = at;
    words_.last_token_open = 0;
}

parsed_line::~parsed_line() {
    wipe();
    if (copy_ != room_)
        std::free(copy_);
}

void parsed_line::wipe() noexcept {
    if (size_ > 0)
        explicit_bzero(copy_, size_);
}

void parsed_line::join_filters() noexcept {
    if (total_ == 0)
        return;
    words_.token_num = total_;
    words_.last_token_open = filters_open_ ? 1 : 0;
    total_ = 0;
}

// Words are separated by blanks only, as cli_cmd_input_info_new() has
// them: the copy of the line gets a terminating byte after each.
bool parsed_line::split(const char *line) noexcept {
    const std::size_t len = std::strlen(line);
    wipe();
    if (len + 1 > sizeof(room_) && (copy_ == room_ || len + 1 > size_)) {
        auto *bigger = static_cast<char *>(mem_malloc(len + 1));
        if (bigger == nullptr) {
            words_.token_num = 0;
            return false;
        }
        if (copy_ != room_)
            std::free(copy_);
        copy_ = bigger;
    }
    size_ = len + 1;
    std::memcpy(copy_, line, len + 1);
    no_text_ = len == 0;
    words_.last_token_open = (len == 0 || is_c_space(line[len - 1])) ? 0 : 1;
    uint32_t n = 0;
    std::size_t i = 0;
    while (i < len && n < CLI_INPUT_MAX_TOKENS) {
        while (i < len && copy_[i] == ' ')
            ++i;
        if (i == len)
            break;
        words_.token[n] = copy_ + i;
        words_.token_offset[n] = static_cast<uint16_t>(i);
        ++n;
        while (i < len && copy_[i] != ' ')
            ++i;
        copy_[i] = '\0'; // the blank after the word, or the end
        if (i < len)
            ++i;
    }
    words_.token_num = n;
    return true;
}

bool parsed_line::resplit(const char *line_now) noexcept {
    join_filters();
    text_ = line_now;
    ok_ = split(line_now);
    return ok_;
}

} // namespace cli::detail
