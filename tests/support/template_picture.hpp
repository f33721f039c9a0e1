// A template's whole structure as one string (privilege, positions,
// keyword flags, items with their types, optional flags and help lines),
// for comparing templates built in two ways.
#pragma once

#include <string>

#include "vx-cli/cli_cmd.h"

namespace vx_test {

inline std::string template_picture(const cli_cmd_t *cmd) {
    std::string out = std::to_string(cmd->privilege) + ":" + std::to_string(cmd->tags.count);
    for (uint32_t t = 0; t < cmd->tags.count; ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[t]);
        out += "|" + std::to_string(tag->is_keyword);
        for (uint32_t j = 0; j < tag->items.count; ++j) {
            auto *item = static_cast<const cli_cmd_tag_item_t *>(tag->items.data[j]);
            out += " " + std::string(item->text) + "/" + std::to_string(item->type) +
                   (item->optional ? "?" : "") + "=" +
                   (item->help != nullptr ? std::string(item->help) : "<null>");
        }
    }
    return out;
}

} // namespace vx_test
