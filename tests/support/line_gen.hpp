// Typed lines generated from a node's templates, for comparing two ways of
// matching the same input: whole lines, abbreviations, other letter case,
// prefixes with and without a final blank, values in and out of range,
// words that match nothing, empty lines and blanks.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vx-cli/cli_cmd.h"
#include "vx-cli/cli_node.h"

namespace vx_test {

inline std::string word_for(const cli_cmd_tag_item_t *item, std::mt19937 &rng) {
    std::string text = item->text;
    switch (item->type) {
    case CLI_TAG_KEYWORD: {
        switch (rng() % 4) {
        case 0:
            return text;
        case 1:
            return text.substr(0, 1 + rng() % text.size()); // an abbreviation
        case 2: {
            std::string up = text;
            for (char &c : up)
                if (c >= 'a' && c <= 'z' && rng() % 2)
                    c = static_cast<char>(c - 'a' + 'A');
            return up;
        }
        default:
            return text + "x"; // longer than the keyword
        }
    }
    case CLI_TAG_RANGE: {
        static const char *values[] = {"0", "1", "5", "15", "16", "0x0", "0xf", "0x10",
                                       "4294967295", "0xffffffff", "0x100000000", "x", "-1"};
        return values[rng() % (sizeof(values) / sizeof(values[0]))];
    }
    case CLI_TAG_MAC:
        return rng() % 2 ? "00:11:22:aa:bb:cc" : "00-11-22";
    case CLI_TAG_IPV4:
        return rng() % 2 ? "10.0.0.1" : "300.1.1.1";
    case CLI_TAG_IPV6:
        return rng() % 2 ? "fe80::1" : "1::2::3";
    default:
        return rng() % 2 ? "NAME" : "0x1234";
    }
}

// Lines for every command of the node (a few each) and some of no command.
inline std::vector<std::string> lines_for_node(uint32_t node_id, unsigned per_cmd, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> lines = {"", " ", "   ", "zzz", "show", "s", "x y z", "?",
                                      "0", "exit", "e", "reg_op read 0xf3000000"};
    const cli_node_t *node = cli_node_get_by_id(node_id);
    if (node == nullptr || !node->used)
        return lines;
    for (uint32_t c = 0; c < node->cmds.count; ++c) {
        auto *cmd = static_cast<const cli_cmd_t *>(node->cmds.data[c]);
        for (unsigned k = 0; k < per_cmd; ++k) {
            std::string line;
            uint32_t words = cmd->tags.count == 0 ? 0 : 1 + rng() % (cmd->tags.count + 1);
            for (uint32_t i = 0; i < words; ++i) {
                std::string w;
                if (i < cmd->tags.count) {
                    auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[i]);
                    if (tag->items.count > 0)
                        w = word_for(static_cast<const cli_cmd_tag_item_t *>(
                                         tag->items.data[rng() % tag->items.count]),
                                     rng);
                    else
                        w = "Tx";
                } else {
                    w = "extra";
                }
                line += (i ? std::string(1 + rng() % 2, ' ') : std::string()) + w;
            }
            if (rng() % 3 == 0)
                line += " ";
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace vx_test
