// Command templates: the parser of syntax and help strings, and the two
// renderings of a parsed template.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detail/alloc.hpp"
#include "detail/check.hpp"
#include "detail/template.hpp"
#include "vx-cli/cli_cmd.h"
#include "vx-cli/cli_str.h"

using cli::detail::mem_calloc;

namespace {

enum class parse_state { start, word, inside, closed };

constexpr int kMaxNesting = 20;

enum char_class : uint8_t { open_opt = 0, close_opt = 1, open_alt = 2, close_alt = 3, bar = 4, other = 5 };

void free_item(cli_cmd_tag_item_t *item) noexcept {
    if (item == nullptr)
        return;
    std::free(item->text);
    std::free(item->help);
    std::free(item);
}

bool ends_with(const char *s, std::size_t n, char c) noexcept { return n > 0 && s[n - 1] == c; }

// Classifies one item text.  Named as the operation it implements so that
// its assertion message names it.
uint32_t cli_parser_cmd_tag_item(cli_cmd_tag_item_t **item_out, const char *text,
                                 uint8_t optional) noexcept {
    CLI_CHECK_ARG(item_out != nullptr && text != nullptr, 3);
    *item_out = nullptr;

    unsigned type = 0;
    std::size_t n = std::strlen(text);
    if (std::strcmp(text, "A.B.C.D") == 0) {
        type = CLI_TAG_IPV4;
    } else if (std::strcmp(text, "A:B:C:D:E:F") == 0) {
        type = CLI_TAG_MAC;
    } else if (std::strcmp(text, "A::B") == 0) {
        type = CLI_TAG_IPV6;
    } else if (text[0] == '<' && ends_with(text, n, '>')) {
        if (std::strchr(text, '-') == nullptr)
            return 1;
        if (!cli::detail::range_bounds_are_digital(text, n))
            return 1;
        type = CLI_TAG_RANGE;
    } else if (cli_isupper(text)) {
        type = CLI_TAG_VARIABLE;
    } else if (cli_iskeyword(text)) {
        type = CLI_TAG_KEYWORD;
    } else {
        return 0; // no recognisable item: dropped, the position stays
    }

    auto *item = static_cast<cli_cmd_tag_item_t *>(mem_calloc(1, sizeof(cli_cmd_tag_item_t)));
    if (item == nullptr)
        return 2;
    item->text = cli_strdup(text);
    if (item->text == nullptr) {
        std::free(item);
        return 2;
    }
    item->type = type;
    item->optional = optional & 1u;
    *item_out = item;
    return 0;
}

// Completes the pending span [begin, end) of the piece into an item.
uint32_t complete_span(cli_cmd_tag_t *tag, const char *begin, const char *end,
                       uint8_t optional) noexcept {
    if (end <= begin)
        return 0;
    char *text = cli_strndup(begin, static_cast<uint32_t>(end - begin));
    if (text == nullptr)
        return 2;
    cli_cmd_tag_item_t *item = nullptr;
    uint32_t rc = cli_parser_cmd_tag_item(&item, text, optional);
    std::free(text);
    if (item != nullptr) {
        uint32_t before = tag->items.count;
        cli_vector_add(&tag->items, item);
        if (tag->items.count == before) {
            free_item(item);
            return 2;
        }
    }
    return rc;
}

uint32_t parse_piece(cli_cmd_tag_t *tag, const char *piece) noexcept {
    parse_state state = parse_state::start;
    parse_state stack[kMaxNesting];
    int depth = 0;
    uint8_t optional = 0;
    const char *span = piece;
    const char *p = piece;

    for (; *p != '\0'; ++p) {
        switch (cli_get_char_type(*p)) {
        case other:
            if (state == parse_state::start)
                state = parse_state::word;
            break;
        case open_opt:
            if (state != parse_state::start)
                return 1;
            state = parse_state::inside;
            span = p + 1;
            optional = 1;
            break;
        case close_opt: {
            if (state != parse_state::inside || (p > piece && p[-1] == '['))
                return 1;
            state = parse_state::closed;
            // Characters after "]" are ignored.
            return complete_span(tag, span, p, optional);
        }
        case open_alt:
            if (depth == kMaxNesting)
                return 1;
            stack[depth++] = state;
            state = parse_state::inside;
            span = p + 1;
            break;
        case close_alt: {
            if (state != parse_state::inside)
                return 1;
            if (depth > 0)
                state = stack[--depth];
            uint32_t rc = complete_span(tag, span, p, optional);
            if (rc != 0)
                return rc;
            span = p + 1;
            break;
        }
        case bar: {
            uint32_t rc = complete_span(tag, span, p, optional);
            if (rc != 0)
                return rc;
            span = p + 1;
            break;
        }
        default:
            break;
        }
    }
    if (state == parse_state::inside)
        return 1;
    return complete_span(tag, span, p, optional);
}

void free_tag(cli_cmd_tag_t *tag) noexcept {
    for (uint32_t i = 0; i < tag->items.count; ++i)
        free_item(static_cast<cli_cmd_tag_item_t *>(tag->items.data[i]));
    cli_vector_free(&tag->items);
    std::free(tag);
}

} // namespace

namespace cli::detail {

bool range_bounds_are_digital(const char *text, std::size_t n) noexcept {
    // The text between the angle brackets, split at "-" with empty fields
    // skipped: the first two fields must be numbers.
    const char *p = text + 1;
    const char *stop = text + n - 1;
    int fields = 0;
    while (p < stop && fields < 2) {
        while (p < stop && *p == '-')
            ++p;
        if (p == stop)
            break;
        const char *field = p;
        while (p < stop && *p != '-')
            ++p;
        char buf[72];
        std::size_t len = static_cast<std::size_t>(p - field);
        if (len >= sizeof(buf)) {
            // Too long to be a 64-bit number in either form unless it is
            // all digits; check in place.
            char *copy = cli_strndup(field, static_cast<uint32_t>(len));
            bool ok = copy != nullptr && cli_is_digital(copy);
            std::free(copy);
            if (!ok)
                return false;
        } else {
            std::memcpy(buf, field, len);
            buf[len] = '\0';
            if (!cli_is_digital(buf))
                return false;
        }
        ++fields;
    }
    return fields == 2;
}

void cmd_free(cli_cmd_t *cmd) noexcept {
    if (cmd == nullptr)
        return;
    for (uint32_t t = 0; t < cmd->tags.count; ++t)
        free_tag(static_cast<cli_cmd_tag_t *>(cmd->tags.data[t]));
    cli_vector_free(&cmd->tags);
    std::free(cmd);
}

} // namespace cli::detail

extern "C" {

uint8_t cli_get_char_type(char c) noexcept {
    switch (c) {
    case '[':
        return open_opt;
    case ']':
        return close_opt;
    case '(':
        return open_alt;
    case ')':
        return close_alt;
    case '|':
        return bar;
    default:
        return other;
    }
}

void cli_split_string_with_token(cli_vector_t *v, const char *s, const char *delimiters) noexcept {
    CLI_CHECK_ARG_VOID(v != nullptr && s != nullptr && delimiters != nullptr);
    cli_vector_init(v);
    const char *p = s;
    while (*p != '\0') {
        p += std::strspn(p, delimiters);
        if (*p == '\0')
            break;
        std::size_t len = std::strcspn(p, delimiters);
        char *field = cli_strndup(p, static_cast<uint32_t>(len));
        if (field != nullptr) {
            uint32_t before = v->count;
            cli_vector_add(v, field);
            if (v->count == before)
                std::free(field);
        }
        p += len;
    }
}

void cli_free_str_vector(cli_vector_t *v) noexcept {
    if (v == nullptr)
        return;
    for (uint32_t i = 0; i < v->count; ++i)
        std::free(v->data[i]);
    cli_vector_free(v);
    v->count = 0;
    v->capacity = 0;
}

uint32_t cli_parser_cmd_tag(cli_cmd_tag_t **tag_out, char *piece) noexcept {
    CLI_CHECK_ARG(tag_out != nullptr && piece != nullptr, 3);
    cli_strtrim(piece);
    auto *tag = static_cast<cli_cmd_tag_t *>(mem_calloc(1, sizeof(cli_cmd_tag_t)));
    if (tag == nullptr)
        return 2;
    cli_vector_init(&tag->items);
    tag->is_keyword = cli_iskeyword(piece);
    uint32_t rc = parse_piece(tag, piece);
    if (rc != 0) {
        free_tag(tag);
        return rc;
    }
    *tag_out = tag;
    return 0;
}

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
        for (uint32_t i = 0; i < pieces.count; ++i) {
            cli_cmd_tag_t *tag = nullptr;
            if (cli_parser_cmd_tag(&tag, static_cast<char *>(pieces.data[i])) != 0)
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
        uint32_t next = 0;
        for (uint32_t t = 0; t < cmd->tags.count; ++t) {
            auto *tag = static_cast<cli_cmd_tag_t *>(cmd->tags.data[t]);
            for (uint32_t j = 0; j < tag->items.count && next < lines.count; ++j) {
                auto *item = static_cast<cli_cmd_tag_item_t *>(tag->items.data[j]);
                item->help = cli_strtrim(cli_strdup(static_cast<char *>(lines.data[next++])));
            }
        }
        cli_free_str_vector(&lines);
    }
    return cmd;
}

char *cli_cmd_dump_str(const cli_cmd_t *cmd) noexcept {
    CLI_CHECK_ARG(cmd != nullptr, nullptr);
    char *out = cli_strdup("");
    if (out == nullptr)
        return nullptr;
    for (uint32_t t = 0; t < cmd->tags.count; ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[t]);
        bool paren = false;
        for (uint32_t j = 0; j < tag->items.count; ++j) {
            auto *item = static_cast<const cli_cmd_tag_item_t *>(tag->items.data[j]);
            if (j == 0) {
                if (item->optional)
                    cli_strcat(&out, "[");
                if (tag->is_keyword == 0 && item->type == CLI_TAG_KEYWORD) {
                    cli_strcat(&out, "(");
                    paren = true;
                }
            } else {
                cli_strcat(&out, "|");
            }
            cli_strcat(&out, item->text);
            if (j + 1 == tag->items.count) {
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
    for (uint32_t t = 0; t < cmd->tags.count; ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[t]);
        std::printf("key = %d \n", tag->is_keyword);
        for (uint32_t j = 0; j < tag->items.count; ++j) {
            auto *item = static_cast<const cli_cmd_tag_item_t *>(tag->items.data[j]);
            std::printf("\tf:%d %s\t-\t%s \n", static_cast<int>(item->type), item->text,
                        item->help != nullptr ? item->help : "(null)");
        }
    }
    std::fflush(stdout);
}

} // extern "C"
