// Secret words: a word typed at a secret position of a command (such as the
// PASSWORD of "user add") is masked in the line the editor hands back, so
// that the history (the Up key, "history") never shows it in the clear.
// The command itself has already run with the word as typed.
#include <cstdint>
#include <cstring>

#include "core/match.hpp"
#include "core/node.hpp"
#include "shell/secret.hpp"
#include "shell/shell.hpp"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_rl.h"

namespace cli::detail {
namespace {

bool position_is_secret(const cli_cmd_tag_t *tag) noexcept {
    for (uint32_t j = 0; j < tag->items.count; ++j)
        if (is_secret_item(static_cast<const cli_cmd_tag_item_t *>(tag->items.data[j])->text))
            return true;
    return false;
}

} // namespace

void mask_secret_words(cli_rl_t *rl) noexcept {
    if (rl == nullptr || rl->line == nullptr || rl->shell == nullptr || rl->line[0] == '\0')
        return;
    const uint32_t node_id = current_node(rl->shell);
    if (node_id >= g_node_count || g_node_extras == nullptr)
        return;
    const position_list &secret = g_node_extras[node_id].secret_cmds;
    if (secret.count == 0)
        return;
    cli_cmd_input_info_t *input = cli_cmd_input_info_new(rl->line);
    if (input == nullptr)
        return;

    // A word is secret when some command with a secret position accepts
    // the words before it: whatever else the line holds, that word is
    // masked, so also a line that failed.
    bool mask[CLI_INPUT_MAX_TOKENS] = {};
    bool any = false;
    const cli_node_t &node = g_nodes[node_id];
    for (uint32_t k = 0; k < secret.count; ++k) {
        auto *cmd = static_cast<const cli_cmd_t *>(cli_vector_get(&node.cmds, secret.data[k]));
        if (cmd == nullptr || rl->shell->user_pri < cmd->privilege)
            continue;
        for (uint32_t i = 0; i < input->token_num && i < cmd->tags.count; ++i) {
            auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[i]);
            if (position_is_secret(tag)) {
                mask[i] = any = true;
                continue;
            }
            if (!position_accepts(tag, input->token[i]))
                break;
        }
    }
    if (any) {
        cli_rl_change_buffer(rl); // never write into a recalled history line
        for (uint32_t i = 0; i < input->token_num; ++i) {
            if (!mask[i])
                continue;
            std::size_t start = input->token_offset[i];
            std::size_t len = std::strlen(input->token[i]);
            if (rl->line != nullptr && start + len <= std::strlen(rl->line))
                std::memset(rl->line + start, '*', len);
        }
    }
    cli_cmd_input_info_delete(input);
}

} // namespace cli::detail
