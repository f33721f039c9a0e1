// Command templates: the parser of syntax and help strings, and the two
// renderings of a parsed template.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "core/check.hpp"
#include "core/template.hpp"
#include "core/vector_view.hpp"
#include "core/status.hpp"
#include "vx-cli/cli_cmd.h"
#include "vx-cli/cli_str.h"

using cli::detail::code;
using cli::detail::status;

using cli::detail::mem_calloc;

namespace {

void free_item(cli_cmd_tag_item_t *item) noexcept {
    if (item == nullptr)
        return;
    std::free(item->text);
    std::free(item->help);
    std::free(item);
}

// The items go before the vector that lists them, and the tag last, since it holds the vector.
// Unlike free_item(), this needs a non-NULL tag.
void free_tag(cli_cmd_tag_t *tag) noexcept {
    for (cli_cmd_tag_item_t *item : cli::detail::items_of(tag))
        free_item(item);
    cli_vector_free(&tag->items);
    std::free(tag);
}

// Classifies one item text into a new item.  Named as the operation it
// implements so that its assertion message names it.
uint32_t cli_parser_cmd_tag_item(cli_cmd_tag_item_t **item_out, const char *text,
                                 uint8_t optional) noexcept {
    CLI_CHECK_ARG(item_out != nullptr && text != nullptr, code(status::bad_argument));
    *item_out = nullptr;
    unsigned type = 0;
    uint32_t rc = cli::detail::classify_item(text, type);
    // Text that is no item returns 0 with *item_out still NULL, so callers must test the pointer
    // as well as the status.
    if (rc != 0 || type == 0)
        return rc;
    auto *item = static_cast<cli_cmd_tag_item_t *>(mem_calloc(1, sizeof(cli_cmd_tag_item_t)));
    if (item == nullptr)
        return code(status::no_memory);
    item->text = cli_strdup(text);
    if (item->text == nullptr) {
        std::free(item);
        return code(status::no_memory);
    }
    item->type = type;
    item->optional = optional & 1u;
    *item_out = item;
    return 0;
}

// Turns a completed span into an item of the tag.
uint32_t add_item(cli_cmd_tag_t *tag, std::string_view span, uint8_t optional) noexcept {
    // The span points into the middle of the piece and has no terminator of its own, while the
    // classifier below takes a C string. This copy is temporary: the item duplicates it again.
    char *text = cli_strndup(span.data(), static_cast<uint32_t>(span.size()));
    if (text == nullptr)
        return code(status::no_memory);
    cli_cmd_tag_item_t *item = nullptr;
    uint32_t rc = cli_parser_cmd_tag_item(&item, text, optional);
    std::free(text);
    if (item != nullptr) {
        // cli_vector_add() gives no result here, so an unchanged count is how a failed append is
        // noticed. The item is then still ours to free.
        uint32_t before = tag->items.count;
        cli_vector_add(&tag->items, item);
        if (tag->items.count == before) {
            free_item(item);
            return code(status::no_memory);
        }
    }
    return rc;
}

} // namespace

namespace cli::detail {

// The first matching form wins, so the fixed address spellings are tested before the general
// character classes. A type of 0 with status 0 means "not an item"; only a bad range is an error.
uint32_t classify_item(std::string_view text, unsigned &type) noexcept {
    type = 0;
    if (text == "A.B.C.D") {
        type = CLI_TAG_IPV4;
    } else if (text == "A:B:C:D:E:F") {
        type = CLI_TAG_MAC;
    } else if (text == "A::B") {
        type = CLI_TAG_IPV6;
    } else if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
        // "<lo-hi>": the first two "-"-separated fields are numbers; the
        // bounds are read again from the text when a word is checked.
        if (text.find('-') == std::string_view::npos)
            return code(status::malformed);
        int fields = 0;
        bool digital = true;
        // "<1-4094>" is cut to "1-4094" and gives two numeric fields, so it is a range. "<1-x>"
        // fails on its second field, and "<5->" fails because empty fields are skipped and only
        // one remains. Fields after the second are counted but not checked.
        for_each_field(text.substr(1, text.size() - 2), "-", [&](std::string_view field) {
            if (fields < 2 && !is_digital_text(field))
                digital = false;
            ++fields;
        });
        if (fields < 2 || !digital)
            return code(status::malformed);
        type = CLI_TAG_RANGE;
    } else if (is_upper_text(text)) {
        type = CLI_TAG_VARIABLE;
    } else if (is_keyword_text(text)) {
        type = CLI_TAG_KEYWORD;
    }
    // Anything else is no item: dropped without a message, while its
    // position stays in the template.
    return 0;
}

// Only for templates from cli_cmd_new(), where each part has its own heap block. Those from
// store_cmd_new() lie in an arena and share tags and strings, so freeing them here would corrupt
// the heap.
void cmd_free(cli_cmd_t *cmd) noexcept {
    if (cmd == nullptr)
        return;
    for (cli_cmd_tag_t *tag : cli::detail::tags_of(cmd))
        free_tag(tag);
    cli_vector_free(&cmd->tags);
    std::free(cmd);
}

} // namespace cli::detail

extern "C" {

uint8_t cli_get_char_type(char c) noexcept {
    switch (c) {
    case '[':
        return 0;
    case ']':
        return 1;
    case '(':
        return 2;
    case ')':
        return 3;
    case '|':
        return 4;
    default:
        return 5;
    }
}

// Fills v with heap copies of the non-empty fields, to be released with cli_free_str_vector(). v
// is initialised without freeing what it held, so it must not own anything on entry. A field that
// cannot be copied or appended is left out silently.
void cli_split_string_with_token(cli_vector_t *v, const char *s, const char *delimiters) noexcept {
    CLI_CHECK_ARG_VOID(v != nullptr && s != nullptr && delimiters != nullptr);
    cli_vector_init(v);
    cli::detail::for_each_field(s, delimiters, [v](std::string_view field) {
        char *copy = cli_strndup(field.data(), static_cast<uint32_t>(field.size()));
        if (copy == nullptr)
            return;
        uint32_t before = v->count;
        cli_vector_add(v, copy);
        if (v->count == before)
            std::free(copy);
    });
}

void cli_free_str_vector(cli_vector_t *v) noexcept {
    if (v == nullptr)
        return;
    for (uint32_t i = 0; i < v->count; ++i)
        std::free(v->data[i]);
    cli_vector_free(v);
    // Zeroed so that a later walk over v does not reach the freed strings.
    v->count = 0;
    v->capacity = 0;
}

// Trims piece in place, so it must be writable. *tag_out is set only on success; on failure the
// items already added are freed with the tag. A piece whose texts are all unrecognised still
// succeeds and yields a tag without items.
uint32_t cli_parser_cmd_tag(cli_cmd_tag_t **tag_out, char *piece) noexcept {
    CLI_CHECK_ARG(tag_out != nullptr && piece != nullptr, code(status::bad_argument));
    cli_strtrim(piece);
    auto *tag = static_cast<cli_cmd_tag_t *>(mem_calloc(1, sizeof(cli_cmd_tag_t)));
    if (tag == nullptr)
        return code(status::no_memory);
    cli_vector_init(&tag->items);
    // Judged on the whole piece, not on its items; cli_cmd_dump_str() later uses it to decide
    // whether a keyword needs parentheses.
    tag->is_keyword = cli_iskeyword(piece);
    uint32_t rc = cli::detail::parse_piece(
        piece, [tag](std::string_view span, uint8_t optional) { return add_item(tag, span, optional); });
    if (rc != 0) {
        free_tag(tag);
        return rc;
    }
    *tag_out = tag;
    return 0;
}

// Returns NULL only when the command itself cannot be allocated. A piece that is malformed or runs
// out of memory is skipped and the rest are still built, so a non-NULL result does not prove that
// the whole syntax was accepted.
cli_cmd_t *cli_cmd_new(uint8_t privilege, cli_handler_fn handler, const char *syntax,
                       const char *help) noexcept {
    auto *cmd = static_cast<cli_cmd_t *>(mem_calloc(1, sizeof(cli_cmd_t)));
    if (cmd == nullptr)
        return nullptr;
    cmd->privilege = privilege;
    cmd->handler = handler;
    cli_vector_init(&cmd->tags);

    if (syntax != nullptr) {
        cli_vector_t pieces;
        cli_split_string_with_token(&pieces, syntax, " ");
        for (char *piece : cli::detail::strings_of(pieces)) {
            cli_cmd_tag_t *tag = nullptr;
            if (cli_parser_cmd_tag(&tag, piece) != 0)
                continue;
            uint32_t before = cmd->tags.count;
            cli_vector_add(&cmd->tags, tag);
            if (cmd->tags.count == before)
                free_tag(tag);
        }
        cli_free_str_vector(&pieces);
    }

    if (help != nullptr) {
        cli_vector_t lines;
        cli_split_string_with_token(&lines, help, "\n");
        const auto texts = cli::detail::strings_of(lines);
        // One counter runs through the items of all tags. For "show (a|b)" with help
        // "Show\nFirst\nSecond", show takes the first line, a the second and b the third. An empty
        // line is dropped by the split and so cannot hold a place, but a line of one blank can: it
        // becomes an empty help text. Items left over keep a NULL help.
        uint32_t next = 0;
        for (cli_cmd_tag_t *tag : cli::detail::tags_of(cmd))
            for (cli_cmd_tag_item_t *item : cli::detail::items_of(tag))
                if (next < texts.size())
                    item->help = cli_strtrim(cli_strdup(texts[next++]));
        cli_free_str_vector(&lines);
    }
    return cmd;
}

// Returns a heap string that the caller frees. Every tag is followed by a blank, the last one too.
// Two optional keyword items a and b, in a tag whose is_keyword is 0, come out as "[(a|b)] ".
char *cli_cmd_dump_str(const cli_cmd_t *cmd) noexcept {
    CLI_CHECK_ARG(cmd != nullptr, nullptr);
    char *out = cli_strdup("");
    if (out == nullptr)
        return nullptr;
    for (const cli_cmd_tag_t *tag : cli::detail::tags_of(cmd)) {
        const auto items = cli::detail::items_of(tag);
        bool paren = false;
        for (uint32_t j = 0; j < items.size(); ++j) {
            const cli_cmd_tag_item_t *item = items[j];
            if (j == 0) {
                if (item->optional)
                    cli_strcat(&out, "[");
                // Only the first item decides on the parentheses; paren remembers the choice so
                // that the last item closes what was opened, inside the "]".
                if (tag->is_keyword == 0 && item->type == CLI_TAG_KEYWORD) {
                    cli_strcat(&out, "(");
                    paren = true;
                }
            } else {
                cli_strcat(&out, "|");
            }
            cli_strcat(&out, item->text);
            if (j + 1 == items.size()) {
                if (paren)
                    cli_strcat(&out, ")");
                if (item->optional)
                    cli_strcat(&out, "]");
            }
        }
        cli_strcat(&out, " ");
    }
    return out;
}

void cli_cmd_dump(const cli_cmd_t *cmd) noexcept {
    CLI_CHECK_ARG_VOID(cmd != nullptr);
    for (const cli_cmd_tag_t *tag : cli::detail::tags_of(cmd)) {
        std::printf("key = %d \n", tag->is_keyword);
        for (const cli_cmd_tag_item_t *item : cli::detail::items_of(tag)) {
            // help is NULL for an item that got no help line, and passing NULL to %s is undefined,
            // hence the substitute text.
            std::printf("\tf:%d %s\t-\t%s \n", static_cast<int>(item->type), item->text,
                        item->help != nullptr ? item->help : "(null)");
        }
    }
    std::fflush(stdout);
}

} // extern "C"
