// Syntax and help strings through the template parser (cli_cmd_new), both
// renderings (cli_cmd_dump_str, cli_cmd_dump), the field splitter, and, for
// part of the inputs, the registry (cli_node_add_cmd), whose compact store
// must build exactly the template cli_cmd_new() builds.
//
// Input: byte 0 flags (bit 0: register too; bit 1: end the store's batch
// afterwards; bits 2-4: the privilege); then the syntax, the help and a
// set of delimiters for the splitter, separated by zero bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/template.hpp"
#include "core/template_store.hpp"
#include "support/product.hpp"
#include "support/template_picture.hpp"
#include "vx-cli/cli.h"

using vx_fuzz::require;

namespace {

// Registered templates live for the process: the registry part stops after
// this many, so that a long run's memory stays bounded.
constexpr uint32_t kMaxRegistrations = 50000;
constexpr uint32_t kNode = 1;
uint32_t g_registered = 0;

cli_err_t handler(cli_shell_t *, uint32_t, char **) { return 0; }

bool holds_any(const char *text, const char *chars) { return std::strpbrk(text, chars) != nullptr; }

// What every template holds, whatever the strings were.
void check_template(const cli_cmd_t *cmd, uint8_t privilege) {
    require(cmd->privilege == privilege && cmd->handler == handler);
    for (uint32_t t = 0; t < cmd->tags.count; ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[t]);
        require(tag != nullptr && tag->is_keyword <= 1);
        // A keyword piece is one plain keyword (or, trimmed to nothing, none).
        if (tag->is_keyword)
            require(tag->items.count <= 1);
        for (uint32_t j = 0; j < tag->items.count; ++j) {
            auto *item = static_cast<const cli_cmd_tag_item_t *>(tag->items.data[j]);
            require(item != nullptr && item->text != nullptr && item->text[0] != '\0');
            require(!holds_any(item->text, "[]()| "));
            require(item->type >= CLI_TAG_KEYWORD && item->type <= CLI_TAG_IPV6);
            // A keyword piece holds a keyword, or a word of only "_" and "-",
            // which is a variable.
            require(!tag->is_keyword || item->type == CLI_TAG_KEYWORD ||
                    (item->type == CLI_TAG_VARIABLE && cli_iskeyword(item->text)));
            if (item->help != nullptr) {
                const std::size_t len = std::strlen(item->help);
                require(std::strchr(item->help, '\n') == nullptr);
                require(len == 0 || (item->help[0] != ' ' && item->help[0] != '\t' &&
                                     item->help[len - 1] != ' ' && item->help[len - 1] != '\t'));
            }
        }
    }
}

// One blank after every position, and none inside one.
void check_rendering(const cli_cmd_t *cmd) {
    char *text = cli_cmd_dump_str(cmd);
    require(text != nullptr);
    uint32_t blanks = 0;
    for (const char *p = text; *p != '\0'; ++p)
        blanks += *p == ' ' ? 1 : 0;
    require(blanks == cmd->tags.count);
    std::free(text);
    cli_cmd_dump(cmd);
}

void check_split(const char *s, const char *delimiters) {
    cli_vector_t fields;
    cli_split_string_with_token(&fields, s, delimiters);
    std::size_t chars = 0;
    for (uint32_t i = 0; i < fields.count; ++i) {
        auto *field = static_cast<const char *>(fields.data[i]);
        require(field != nullptr && field[0] != '\0');
        require(delimiters[0] == '\0' || !holds_any(field, delimiters));
        chars += std::strlen(field);
    }
    require(chars <= std::strlen(s));
    cli_free_str_vector(&fields);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The diagnostic dump goes to standard output; keep it off the console
    // unless asked for.
    if (std::getenv("VX_FUZZ_VERBOSE") == nullptr)
        require(std::freopen("/dev/null", "w", stdout) != nullptr);
    require(cli_shell_ctrl_init(2) == 0);
    require(cli_node_add(kNode, 0, 0) == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const auto privilege = static_cast<uint8_t>((flags >> 2) & 7);
    // Three zero-terminated strings; missing ones are empty.
    std::string parts[3];
    std::size_t at = 1;
    for (std::string &part : parts) {
        while (at < size && data[at] != 0)
            part += static_cast<char>(data[at++]);
        ++at;
    }
    const char *syntax = parts[0].c_str();
    const char *help = parts[1].c_str();

    cli_cmd_t *cmd = cli_cmd_new(privilege, handler, syntax, help);
    require(cmd != nullptr);
    check_template(cmd, privilege);
    check_rendering(cmd);
    check_split(syntax, parts[2].c_str());
    check_split(help, "\n");

    if ((flags & 1) && g_registered < kMaxRegistrations) {
        ++g_registered;
        const cli_node_t *node = cli_node_get_by_id(kNode);
        require(cli_node_add_cmd(kNode, privilege, handler, syntax, help) == 0);
        auto *stored = static_cast<const cli_cmd_t *>(node->cmds.data[node->cmds.count - 1]);
        require(vx_test::template_picture(stored) == vx_test::template_picture(cmd));
        check_rendering(stored);
        if (flags & 2)
            cli::detail::store_end_batch();
    }
    cli::detail::cmd_free(cmd);
    return 0;
}
