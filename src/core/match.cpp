// Tokenising typed lines and matching them against templates.
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "core/chars.hpp"
#include "core/check.hpp"
#include "core/match.hpp"
#include "core/node.hpp"
#include "core/number.hpp"
#include "core/status.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_str.h"

using cli::detail::abbreviates;
using cli::detail::code;
using cli::detail::prefix_equal_nocase;
using cli::detail::status;

namespace {

// The word begins with the whole keyword, ignoring case.
bool begins_with_keyword(const char *word, const char *keyword) noexcept {
    // The keyword's length decides, so a longer word passes too: "showing" begins with "show".
    return prefix_equal_nocase(word, keyword, std::strlen(keyword));
}

} // namespace

namespace cli::detail {

// Splits at spaces only, so a tab stays inside its word, and runs of spaces give no empty words:
// "show  ip" gives show at offset 0 and ip at 6. Words beyond CLI_INPUT_MAX_TOKENS are left out
// without an error. On false, the words copied so far stay in the record for the caller to free.
bool split_words(cli_cmd_input_info_t *input, const char *line) noexcept {
    const std::size_t len = std::strlen(line);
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
        if (word == nullptr)
            return false;
        input->token[input->token_num] = word;
        input->token_offset[input->token_num] = static_cast<uint16_t>(start);
        input->token_num++;
    }
    return true;
}

// Finds the first command from index start on that the privilege allows and whose template takes
// the first n words. The index after it goes to *next, from which a later call can resume. On any
// other outcome than ok, out and *next stay as they were.
uint32_t match_from(uint8_t privilege, uint32_t node_id, const cli_cmd_input_info_t *input,
                    uint32_t n, cli_cmd_match_t *out, uint32_t *next, uint8_t complete_only,
                    uint32_t start) noexcept {
    const cli_node_t *node = used_node(node_id);
    if (node == nullptr)
        return code(status::bad_argument);
    const auto cmds = cmds_of(*node);
    auto accept = [input](const cli_cmd_tag_t *tag, uint32_t i) {
        return position_accepts(tag, input->token[i]);
    };
    for (uint32_t i = start; i < cmds.size(); ++i) {
        cli_cmd_t *cmd = cmds[i];
        if (privilege < cmd->privilege)
            continue;
        uint8_t complete = 0;
        cli_cmd_tag_t *tag = nullptr;
        if (!tag_match(cmd, input, n, accept, complete, tag))
            continue;
        // The first command that matches decides: if it is not complete, the search ends here and
        // later commands are not tried.
        if (complete_only && !complete)
            return code(status::no_match);
        out->cmd = cmd;
        out->tag = tag;
        out->complete = complete;
        *next = i + 1;
        return code(status::ok);
    }
    return code(status::no_match);
}

bool item_accepts(const cli_cmd_tag_item_t *item, const char *word) noexcept {
    // The checks of g_param_check, the two of nearly every position called
    // directly.
    switch (item->type) {
    case CLI_TAG_KEYWORD:
        return abbreviates(word, item->text);
    case CLI_TAG_RANGE:
        return range_accepts(item->text, word);
    default:
        return cli_check_param_valid(static_cast<uint8_t>(item->type), item->text, word) == 1;
    }
}

// One accepting alternative is enough, and ambiguity is not looked at; position_verifies() does
// that.
bool position_accepts(const cli_cmd_tag_t *tag, const char *word) noexcept {
    for (const cli_cmd_tag_item_t *item : items_of(tag))
        if (item_accepts(item, word))
            return true;
    return false;
}

// A word checked against the alternatives of one position: it must be
// accepted by one, and an abbreviation that several keywords share fails
// unless one of them is spelt out in full.
bool position_verifies(const cli_cmd_tag_t *tag, const char *word) noexcept {
    // A keyword typed in full is that keyword, wherever it stands among the
    // alternatives (with "(abc|abd|ab)", "ab" is "ab", not an ambiguous
    // abbreviation of the two before it).
    const std::size_t len = std::strlen(word);
    // Comparing len + 1 characters includes the word's terminating zero, so only a keyword of the
    // same length passes: "ab" against "abc" differs at the third character.
    for (const cli_cmd_tag_item_t *item : items_of(tag))
        if (item->type == CLI_TAG_KEYWORD && prefix_equal_nocase(word, item->text, len + 1))
            return true;
    bool matched = false;
    bool exact = false;
    for (const cli_cmd_tag_item_t *item : items_of(tag)) {
        if (item->type == CLI_TAG_KEYWORD) {
            if (begins_with_keyword(word, item->text))
                exact = true;
            if (abbreviates(word, item->text)) {
                // With "(abc|abd)", the word "ab" sets matched at abc and is refused at abd. The
                // word "abc" never gets here, as the loop above has accepted it.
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

// Checks only positions that have both a word and a tag: surplus words and missing ones are not
// judged here. *index_out gets the position of the first refused word and is left alone on
// success.
bool verify_words(const cli_cmd_input_info_t *input, uint32_t n, const cli_cmd_t *cmd,
                  bool candidate, uint32_t *index_out) noexcept {
    const auto tags = tags_of(cmd);
    for (uint32_t i = 0; i < n && i < tags.size(); ++i) {
        const cli_cmd_tag_t *tag = tags[i];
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
    // The zeroed record matters: split_words() appends at token_num, and the delete function
    // relies on the count to know which words exist.
    auto *input = static_cast<cli_cmd_input_info_t *>(
        cli::detail::mem_calloc(1, sizeof(cli_cmd_input_info_t)));
    if (input == nullptr)
        return nullptr;
    std::size_t len = std::strlen(line);
    // Tells whether the last word may still be growing: 1 for "show ip", 0 for "show ip " and for
    // an empty line.
    input->last_token_open = (len == 0 || cli::detail::is_c_space(line[len - 1])) ? 0 : 1;
    if (!cli::detail::split_words(input, line)) {
        // token_num counts only words that were stored, so a half-filled record can be deleted in
        // the usual way.
        cli_cmd_input_info_delete(input);
        return nullptr;
    }
    return input;
}

void cli_cmd_input_info_delete(cli_cmd_input_info_t *input) noexcept {
    CLI_CHECK_ARG_VOID(input != nullptr);
    // A typed line may carry a secret (a password given on the command
    // line): its words do not outlive the record.
    for (uint32_t i = 0; i < input->token_num && i < CLI_INPUT_MAX_TOKENS; ++i) {
        // A plain memset just before free could be optimised away; explicit_bzero is not. The
        // length has to be taken while the word is still intact.
        if (input->token[i] != nullptr)
            explicit_bzero(input->token[i], std::strlen(input->token[i]));
        std::free(input->token[i]);
    }
    std::free(input);
}

// Puts a single command through the same word test as match_from(), but with no regard to
// privilege.
uint32_t cli_cmd_get_matched_tag(const cli_cmd_t *cmd, const cli_cmd_input_info_t *input,
                                 uint8_t *complete_out, cli_cmd_tag_t **tag_out) noexcept {
    CLI_CHECK_ARG(cmd != nullptr && input != nullptr && complete_out != nullptr &&
                      tag_out != nullptr,
                  code(status::bad_argument));
    auto accept = [input](const cli_cmd_tag_t *tag, uint32_t i) {
        return cli::detail::position_accepts(tag, input->token[i]);
    };
    return cli::detail::tag_match(cmd, input, input->token_num, accept, *complete_out, *tag_out)
               ? code(status::ok)
               : code(status::no_match);
}

uint32_t cli_node_get_first_match_cmd(uint8_t privilege, uint32_t node_id,
                                      const cli_cmd_input_info_t *input, cli_cmd_match_t *out,
                                      uint32_t *next, uint8_t complete_only) noexcept {
    CLI_CHECK_ARG(node_id < cli::detail::g_node_count && input != nullptr && out != nullptr &&
                      next != nullptr,
                  code(status::bad_argument));
    return cli::detail::match_from(privilege, node_id, input, input->token_num, out, next,
                                   complete_only, 0);
}

// *next is input as well as output: it must hold the value left by the earlier call for the same
// node. After a failure it is unchanged, so asking again searches the same commands again.
uint32_t cli_node_get_next_match_cmd(uint8_t privilege, uint32_t node_id,
                                     const cli_cmd_input_info_t *input, cli_cmd_match_t *out,
                                     uint32_t *next, uint8_t complete_only) noexcept {
    CLI_CHECK_ARG(node_id < cli::detail::g_node_count && input != nullptr && out != nullptr &&
                      next != nullptr,
                  code(status::bad_argument));
    return cli::detail::match_from(privilege, node_id, input, input->token_num, out, next,
                                   complete_only, *next);
}

// A looser test than cli_cmd_verify(): a position with an alternative that is not a keyword takes
// any word, its value unchecked. With whole_keyword the word must contain the full keyword at its
// start; otherwise an abbreviation will do.
uint8_t cli_cmd_matched(const cli_cmd_input_info_t *input, const cli_cmd_t *cmd,
                        uint8_t whole_keyword) noexcept {
    CLI_CHECK_ARG(input != nullptr && cmd != nullptr, 0);
    const auto tags = cli::detail::tags_of(cmd);
    const uint32_t n = input->token_num;
    const uint32_t g = tags.size();
    // Only positions present on both sides are compared. With 5 words and 3 tags, m is 3 and the
    // last two words have no effect on the result.
    const uint32_t m = n < g ? n : g;
    for (uint32_t i = 0; i < m; ++i) {
        const char *word = input->token[i];
        bool accepted = false;
        for (const cli_cmd_tag_item_t *item : cli::detail::items_of(tags[i])) {
            if (accepted)
                break;
            if (item->type != CLI_TAG_KEYWORD)
                accepted = true;
            else
                accepted = whole_keyword ? begins_with_keyword(word, item->text)
                                         : abbreviates(word, item->text);
        }
        if (!accepted)
            return 0;
    }
    // Positions without a word must be optional in all their items. With 1 word and 3 tags, the
    // tags at 1 and 2 are checked, and one item that is not optional makes the result 0.
    for (uint32_t i = m; i < g; ++i)
        for (const cli_cmd_tag_item_t *item : cli::detail::items_of(tags[i]))
            if (!item->optional)
                return 0;
    return 1;
}

uint8_t cli_cmd_verify(const cli_cmd_input_info_t *input, const cli_cmd_t *cmd,
                       uint32_t *index_out) noexcept {
    CLI_CHECK_ARG(input != nullptr && cmd != nullptr, 0);
    // candidate is false because nothing shows that these words have passed a tag match, so
    // positions with a single item are checked too.
    return cli::detail::verify_words(input, input->token_num, cmd, false, index_out) ? 1 : 0;
}

} // extern "C"
