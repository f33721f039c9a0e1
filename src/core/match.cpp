// Tokenising typed lines and matching them against templates.
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "core/chars.hpp"
#include "core/check.hpp"
#include "core/match.hpp"
#include "core/node.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_str.h"

using cli::detail::prefix_equal_nocase;

namespace {

inline const cli_cmd_tag_t *tag_at(const cli_cmd_t *cmd, uint32_t i) noexcept {
    return static_cast<const cli_cmd_tag_t *>(cmd->tags.data[i]);
}
inline const cli_cmd_tag_item_t *item_at(const cli_cmd_tag_t *tag, uint32_t j) noexcept {
    return static_cast<const cli_cmd_tag_item_t *>(tag->items.data[j]);
}

// The word is an abbreviation of the keyword: its length at most the
// keyword's, equal over its length ignoring case.
bool abbreviates(const char *word, const char *keyword) noexcept {
    return prefix_equal_nocase(word, keyword, std::strlen(word));
}

// The word begins with the whole keyword, ignoring case.
bool begins_with_keyword(const char *word, const char *keyword) noexcept {
    return prefix_equal_nocase(word, keyword, std::strlen(keyword));
}

uint32_t match_from(uint8_t privilege, uint32_t node_id, const cli_cmd_input_info_t *input,
                    cli_cmd_match_t *out, uint32_t *next, uint8_t complete_only,
                    uint32_t start) noexcept {
    const cli_node_t *node = cli::detail::used_node(node_id);
    if (node == nullptr)
        return 3;
    for (uint32_t i = start; i < node->cmds.count; ++i) {
        auto *cmd = static_cast<cli_cmd_t *>(node->cmds.data[i]);
        if (privilege < cmd->privilege)
            continue;
        uint8_t complete = 0;
        cli_cmd_tag_t *tag = nullptr;
        if (cli_cmd_get_matched_tag(cmd, input, &complete, &tag) != 0)
            continue;
        if (complete_only && !complete)
            return 4;
        out->cmd = cmd;
        out->tag = tag;
        out->complete = complete;
        *next = i + 1;
        return 0;
    }
    return 4;
}

} // namespace

namespace cli::detail {

bool item_accepts(const cli_cmd_tag_item_t *item, const char *word) noexcept {
    if (item->type == CLI_TAG_KEYWORD)
        return abbreviates(word, item->text);
    return cli_check_param_valid(static_cast<uint8_t>(item->type), item->text, word) == 1;
}

bool position_accepts(const cli_cmd_tag_t *tag, const char *word) noexcept {
    for (uint32_t j = 0; j < tag->items.count; ++j)
        if (item_accepts(item_at(tag, j), word))
            return true;
    return false;
}

// A word checked against the alternatives of one position: it must be
// accepted by one, and an abbreviation that several keywords share fails
// unless one of them is spelt out in full.
bool position_verifies(const cli_cmd_tag_t *tag, const char *word) noexcept {
    bool matched = false;
    bool exact = false;
    for (uint32_t j = 0; j < tag->items.count; ++j) {
        const cli_cmd_tag_item_t *item = item_at(tag, j);
        if (item->type == CLI_TAG_KEYWORD) {
            if (begins_with_keyword(word, item->text))
                exact = true;
            if (abbreviates(word, item->text)) {
                if (matched && !exact)
                    return false; // ambiguous abbreviation among alternatives
                matched = true;
            }
        } else if (cli_check_param_valid(static_cast<uint8_t>(item->type), item->text, word)) {
            matched = true;
        }
    }
    return matched;
}

bool verify_words(const cli_cmd_input_info_t *input, const cli_cmd_t *cmd, bool candidate,
                  uint32_t *index_out) noexcept {
    const uint32_t n = input->token_num;
    const uint32_t g = cmd->tags.count;
    for (uint32_t i = 0; i < n && i < g; ++i) {
        const cli_cmd_tag_t *tag = tag_at(cmd, i);
        // A candidate's words already passed the tag match, which for a
        // position of one item is the same test as this one.
        if (candidate && tag->items.count == 1)
            continue;
        if (!position_verifies(tag, input->token[i])) {
            if (index_out != nullptr)
                *index_out = i;
            return false;
        }
    }
    return true;
}

} // namespace cli::detail

extern "C" {

cli_cmd_input_info_t *cli_cmd_input_info_new(const char *line) noexcept {
    CLI_CHECK_ARG(line != nullptr, nullptr);
    auto *input = static_cast<cli_cmd_input_info_t *>(
        cli::detail::mem_calloc(1, sizeof(cli_cmd_input_info_t)));
    if (input == nullptr)
        return nullptr;
    std::size_t len = std::strlen(line);
    input->last_token_open = (len == 0 || cli::detail::is_c_space(line[len - 1])) ? 0 : 1;

    std::size_t i = 0;
    while (i < len && input->token_num < CLI_INPUT_MAX_TOKENS) {
        while (i < len && line[i] == ' ')
            ++i;
        if (i == len)
            break;
        std::size_t start = i;
        while (i < len && line[i] != ' ')
            ++i;
        char *word = cli_strndup(line + start, static_cast<uint32_t>(i - start));
        if (word == nullptr) {
            cli_cmd_input_info_delete(input);
            return nullptr;
        }
        input->token[input->token_num] = word;
        input->token_offset[input->token_num] = static_cast<uint16_t>(start);
        input->token_num++;
    }
    return input;
}

void cli_cmd_input_info_delete(cli_cmd_input_info_t *input) noexcept {
    CLI_CHECK_ARG_VOID(input != nullptr);
    // A typed line may carry a secret (a password given on the command
    // line): its words do not outlive the record.
    for (uint32_t i = 0; i < input->token_num && i < CLI_INPUT_MAX_TOKENS; ++i) {
        if (input->token[i] != nullptr)
            explicit_bzero(input->token[i], std::strlen(input->token[i]));
        std::free(input->token[i]);
    }
    std::free(input);
}

uint32_t cli_cmd_get_matched_tag(const cli_cmd_t *cmd, const cli_cmd_input_info_t *input,
                                 uint8_t *complete_out, cli_cmd_tag_t **tag_out) noexcept {
    CLI_CHECK_ARG(cmd != nullptr && input != nullptr && complete_out != nullptr &&
                      tag_out != nullptr,
                  3);
    auto accept = [input](const cli_cmd_tag_t *tag, uint32_t i) {
        return cli::detail::position_accepts(tag, input->token[i]);
    };
    return cli::detail::tag_match(cmd, input, accept, *complete_out, *tag_out) ? 0 : 4;
}

uint32_t cli_node_get_first_match_cmd(uint8_t privilege, uint32_t node_id,
                                      const cli_cmd_input_info_t *input, cli_cmd_match_t *out,
                                      uint32_t *next, uint8_t complete_only) noexcept {
    CLI_CHECK_ARG(node_id < cli::detail::g_node_count && input != nullptr && out != nullptr &&
                      next != nullptr,
                  3);
    return match_from(privilege, node_id, input, out, next, complete_only, 0);
}

uint32_t cli_node_get_next_match_cmd(uint8_t privilege, uint32_t node_id,
                                     const cli_cmd_input_info_t *input, cli_cmd_match_t *out,
                                     uint32_t *next, uint8_t complete_only) noexcept {
    CLI_CHECK_ARG(node_id < cli::detail::g_node_count && input != nullptr && out != nullptr &&
                      next != nullptr,
                  3);
    return match_from(privilege, node_id, input, out, next, complete_only, *next);
}

uint8_t cli_cmd_matched(const cli_cmd_input_info_t *input, const cli_cmd_t *cmd,
                        uint8_t whole_keyword) noexcept {
    CLI_CHECK_ARG(input != nullptr && cmd != nullptr, 0);
    const uint32_t n = input->token_num;
    const uint32_t g = cmd->tags.count;
    const uint32_t m = n < g ? n : g;
    for (uint32_t i = 0; i < m; ++i) {
        const cli_cmd_tag_t *tag = tag_at(cmd, i);
        const char *word = input->token[i];
        bool accepted = false;
        for (uint32_t j = 0; j < tag->items.count && !accepted; ++j) {
            const cli_cmd_tag_item_t *item = item_at(tag, j);
            if (item->type != CLI_TAG_KEYWORD)
                accepted = true;
            else
                accepted = whole_keyword ? begins_with_keyword(word, item->text)
                                         : abbreviates(word, item->text);
        }
        if (!accepted)
            return 0;
    }
    for (uint32_t i = m; i < g; ++i) {
        const cli_cmd_tag_t *tag = tag_at(cmd, i);
        for (uint32_t j = 0; j < tag->items.count; ++j)
            if (!item_at(tag, j)->optional)
                return 0;
    }
    return 1;
}

uint8_t cli_cmd_verify(const cli_cmd_input_info_t *input, const cli_cmd_t *cmd,
                       uint32_t *index_out) noexcept {
    CLI_CHECK_ARG(input != nullptr && cmd != nullptr, 0);
    return cli::detail::verify_words(input, cmd, false, index_out) ? 1 : 0;
}

} // extern "C"
