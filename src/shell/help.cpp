// "?" help and Tab completion: the words that may come at the cursor in the
// current node, listed in two columns with their help, "<cr>" when the line
// may be entered as it is, and for Tab the completion of the word typed.
// After the "|" of a line's filters, shell/filter_help.cpp answers; the
// listing goes through the pager when the session pages.  With the host's
// additions on, "?" after "do " asks the exec-level node, and a node with
// more commands than a verdict holds is listed from all of them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/additions.hpp"
#include "core/alloc.hpp"
#include "core/chars.hpp"
#include "core/check.hpp"
#include "core/match.hpp"
#include "core/node.hpp"
#include "core/node_index.hpp"
#include "core/parsed_line.hpp"
#include "core/status.hpp"
#include "core/vector_view.hpp"
#include "core/verdict.hpp"
#include "shell/config_node.hpp"
#include "shell/filter_help.hpp"
#include "shell/help_row.hpp"
#include "shell/output_scope.hpp"
#include "shell/report.hpp"
#include "shell/shell.hpp"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_help.h"
#include "vx-cli/cli_keys.h"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_vector.h"

using cli::detail::code;
using cli::detail::current_node;
using cli::detail::line_outcome;
using cli::detail::line_verdict;
using cli::detail::parsed_line;
using cli::detail::pipe_split;
using cli::detail::status;
using cli::detail::verdict_for;

extern "C" {
const char __g_cmd[10][30] = {"set", "dump", "show", "list", "history", "end", "exit", "logout", "", ""};
}

namespace {

constexpr uint32_t kHeldMax = 10;
constexpr std::size_t kHeldText = 256;

struct held_keyword {
    char text[kHeldText];
    char help[kHeldText];
};

// The items offered for one key press: kept on the stack unless there are
// many (the listing of a large register's fields).  Sorted with the
// exported comparison, which takes the slots as void pointers.
struct item_list {
    static constexpr uint32_t kInline = 64;
    void *inline_slots[kInline];
    void **data = inline_slots;
    uint32_t count = 0;
    uint32_t capacity = kInline;

    item_list() = default;
    item_list(const item_list &) = delete;
    item_list &operator=(const item_list &) = delete;
    ~item_list() {
        if (data != inline_slots)
            std::free(data);
    }

    // False without memory (the item is then left out).
    bool add(void *item) noexcept {
        if (count == capacity) {
            void **grown = static_cast<void **>(cli::detail::mem_malloc(2 * capacity * sizeof(void *)));
            if (grown == nullptr)
                return false;
            std::memcpy(grown, data, count * sizeof(void *));
            if (data != inline_slots)
                std::free(data);
            data = grown;
            capacity *= 2;
        }
        data[count++] = item;
        return true;
    }

    const cli_cmd_tag_item_t *operator[](uint32_t i) const noexcept {
        return static_cast<const cli_cmd_tag_item_t *>(data[i]);
    }
};

void copy_cut(char (&dst)[kHeldText], const char *src) noexcept {
    std::snprintf(dst, sizeof(dst), "%s", src);
}

// The items that may come at the cursor: every alternative of each
// candidate's cursor position, or those that accept the word being typed.
uint32_t collect_help_items(item_list &items, const cli_cmd_match_t *candidates, uint32_t count,
                            bool one_cursor, const char *word, uint32_t &first_done) noexcept {
    first_done = count;
    uint32_t taken = 0;
    uint32_t taken_last = 0;
    const cli_cmd_tag_t *last_tag = nullptr;
    // Candidates that all have the same position at the cursor give its
    // items, once for each of them: the first says what the others would.
    const uint32_t looked_at = one_cursor && count > 0 ? 1 : count;
    for (uint32_t c = 0; c < looked_at; ++c) {
        const cli_cmd_tag_t *tag = candidates[c].tag;
        if (tag == nullptr) {
            // A candidate with every position typed: the first one where the
            // Enter mark may go.
            if (candidates[c].complete && first_done == count)
                first_done = c;
            continue;
        }
        // The candidates of a register share their positions: the same tag
        // gives the same items again.
        if (tag == last_tag) {
            taken += taken_last;
            continue;
        }
        last_tag = tag;
        taken_last = 0;
        for (cli_cmd_tag_item_t *item : cli::detail::items_of(tag)) {
            bool take = word == nullptr;
            if (!take && item->type == CLI_TAG_KEYWORD)
                take = cli::detail::prefix_equal_nocase(item->text, word, std::strlen(word));
            else if (!take)
                take = cli_check_param_valid(static_cast<uint8_t>(item->type), item->text, word) == 1;
            if (take) {
                items.add(item);
                ++taken_last;
            }
        }
        taken += taken_last;
    }
    if (looked_at < count)
        taken = taken_last * count;
    // The same item is taken once for every candidate that shares it (a
    // shared position of a large node's commands can be taken hundreds of
    // times); the copies look alike in every listing, so only one is kept
    // for sorting.  The number taken is returned: it decides what is shown.
    if (items.count > 1) {
        std::sort(items.data, items.data + items.count);
        items.count = static_cast<uint32_t>(std::unique(items.data, items.data + items.count) - items.data);
    }
    if (items.count > 1)
        std::qsort(items.data, items.count, sizeof(void *), cli_shell_cmd_item_cmp);
    return taken;
}

// Completes the word being typed to the longest common prefix of the
// offered keywords; *edited tells whether the line changed.
uint8_t complete_word(cli_rl_t *rl, const cli_cmd_input_info_t &input, const item_list &items,
                      bool *edited) noexcept {
    const uint8_t open_code =
        static_cast<uint8_t>(input.last_token_open ? CLI_COMPLETE_PARAM : CLI_COMPLETE_NONE);
    if (items.count == 0)
        return open_code;
    for (uint32_t i = 0; i < items.count; ++i)
        if (items[i]->type != CLI_TAG_KEYWORD)
            return open_code;

    const char *first = items[0]->text;
    std::size_t len = std::strlen(first);
    for (uint32_t i = 1; i < items.count; ++i) {
        const char *text = items[i]->text;
        std::size_t k = 0;
        while (k < len && text[k] == first[k])
            ++k;
        len = k;
    }
    char prefix[CLI_RL_MAX_SIZE + 1];
    if (len > CLI_RL_MAX_SIZE)
        len = CLI_RL_MAX_SIZE;
    std::memcpy(prefix, first, len);
    prefix[len] = '\0';

    uint32_t start = cli_shell_get_prev_space(rl->line, rl->end);
    // The completed word must fit in the line: at the editor's limit the
    // typed word stays as it is (deleting it first lost it for good).
    if (start + len > rl->max_size)
        return CLI_COMPLETE_NONE;
    cli_rl_delete_text(rl, start, rl->end);
    cli_rl_insert_text(rl, prefix);
    *edited = true;

    uint8_t code = CLI_COMPLETE_NONE;
    for (uint32_t i = 0; i < items.count; ++i) {
        const char *text = items[i]->text;
        if (code == CLI_COMPLETE_UNIQUE && cli::detail::prefix_equal_nocase(text, prefix, len))
            code = CLI_COMPLETE_AMBIGUOUS;
        if (std::strcmp(text, prefix) == 0)
            code = CLI_COMPLETE_UNIQUE;
    }
    return code;
}

// One row of the listing: the text (in brackets when optional) in the left
// column, then its help.
void print_row(cli_shell_t *shell, const cli_cmd_tag_item_t *item, const char *help) noexcept {
    if (item->optional) {
        char bracketed[kHeldText + 2];
        std::snprintf(bracketed, sizeof(bracketed), "[%s]", item->text);
        cli::detail::print_help_row(shell, bracketed, help);
    } else {
        cli::detail::print_help_row(shell, item->text, help);
    }
}

void show_help_list(cli_rl_t *rl, const item_list &items) noexcept {
    cli_shell_t *shell = rl->shell;
    held_keyword held[kHeldMax];
    uint32_t held_count = 0;

    for (uint32_t g = 0; g < items.count;) {
        const cli_cmd_tag_item_t *first = items[g];
        uint32_t end = g + 1;
        while (end < items.count && std::strcmp(items[end]->text, first->text) == 0)
            ++end;

        held_keyword *hold = nullptr;
        if (__global_cmd_check(first->text) == 0 && held_count < kHeldMax) {
            hold = &held[held_count++];
            copy_cut(hold->text, first->text);
        }

        // The group's distinct help lines, the first item's first.
        const char *helps[CLI_MATCH_MAX];
        uint32_t help_count = 0;
        bool missing_gathered = false;
        helps[help_count++] = first->help;
        for (uint32_t i = g + 1; i < end && help_count < CLI_MATCH_MAX; ++i) {
            const char *help = items[i]->help;
            bool seen = false;
            if (help == nullptr) {
                seen = missing_gathered;
                missing_gathered = true;
            } else {
                for (uint32_t k = 0; k < help_count && !seen; ++k)
                    seen = helps[k] != nullptr && std::strcmp(helps[k], help) == 0;
            }
            if (!seen)
                helps[help_count++] = help;
        }

        const char *first_help = helps[0] != nullptr ? helps[0] : "N/A";
        if (hold != nullptr) {
            copy_cut(hold->help, first_help);
        } else {
            print_row(shell, first, first_help);
            for (uint32_t k = 1; k < help_count; ++k)
                if (helps[k] != nullptr)
                    cli::detail::print_help_row(shell, " ", helps[k]);
        }
        g = end;
    }
    if (held_count == 0) {
        cli_print(shell, "\n\n");
        return;
    }
    cli_print(shell, "\n");
    for (uint32_t k = 0; k < held_count; ++k)
        cli::detail::print_help_row(shell, held[k].text, held[k].help);
    cli_print(shell, "\n");
}

// Lists and completes from the candidates of the line's words; base is the
// offset of those words in the typed line (after "do ").
uint32_t answer_help(cli_rl_t *rl, parsed_line &line, uint32_t base,
                     const cli_cmd_match_t *candidates, uint32_t count, bool one_cursor,
                     uint8_t complete) noexcept {
    cli_shell_t *shell = rl->shell;
    const cli_cmd_input_info_t &words = line.words();
    const char *word = words.last_token_open ? words.token[words.token_num - 1] : nullptr;
    item_list items;
    uint32_t first_done = count;
    const uint32_t taken =
        collect_help_items(items, candidates, count, one_cursor, word, first_done);
    bool edited = false;
    const uint8_t completion = complete ? complete_word(rl, words, items, &edited)
                                        : static_cast<uint8_t>(CLI_COMPLETE_NONE);

    if (count == 1 && taken <= 1) {
        // Completion may have changed the last word: verify the line as it
        // is now.
        if (edited)
            line.resplit(rl->line + base);
        uint32_t bad = 0;
        if (!cli_cmd_verify(&line.words(), candidates[0].cmd, &bad)) {
            cli::detail::answer_new_line(rl);
            cli::detail::show_word_error(shell, base + line.words().token_offset[bad],
                                         CLI_ERR_INVALID_PARAM);
            cli_rl_reset_line_state(rl);
            return 0;
        }
    }

    cli::detail::answer_new_line(rl);
    {
        cli::detail::output_scope out(shell);
        for (uint32_t c = first_done; c < count; ++c) {
            uint32_t bad = 0;
            if (candidates[c].complete && candidates[c].tag == nullptr &&
                completion == CLI_COMPLETE_NONE &&
                cli_cmd_verify(&line.words(), candidates[c].cmd, &bad)) {
                cli_print(shell, "  <cr>\n");
                break;
            }
        }
        if (completion == CLI_COMPLETE_UNIQUE || completion == CLI_COMPLETE_PARAM)
            cli_rl_insert_text(rl, " ");
        if (!(completion == CLI_COMPLETE_UNIQUE && (count == 1 || taken <= 1)))
            show_help_list(rl, items);
    }
    cli_rl_reset_line_state(rl);
    return 0;
}

// More commands accepted the words than a verdict holds (an empty line in
// a node of a large hardware module): the candidates are collected again
// into room for all of the node's commands, and answered as any others.
// Without the memory for that room, a line says there are more than 1,023.
// False when the words are still refused (no command takes those typed):
// the verdict's own report then stands.
bool large_help(cli_rl_t *rl, parsed_line &line, uint32_t node, uint32_t base,
                uint8_t complete) noexcept {
    cli_shell_t *shell = rl->shell;
    const cli_cmd_input_info_t &words = line.words();
    const cli_node_t *record = cli::detail::used_node(node);
    const uint32_t room = record != nullptr ? cli_vector_count(&record->cmds) + 1 : 0;
    auto *candidates = static_cast<cli_cmd_match_t *>(
        room > 0 ? cli::detail::mem_calloc(room, sizeof(cli_cmd_match_t)) : nullptr);
    uint32_t count = 0;
    bool one_cursor = false;
    if (candidates == nullptr ||
        cli::detail::collect_matches(shell->user_pri, node, &words, words.token_num, candidates,
                                     room, &count, &one_cursor, true) != code(status::ok)) {
        std::free(candidates);
        cli::detail::answer_new_line(rl);
        cli_print(shell, "  More than 1,023 commands: type the first letters of one\n\n");
        cli_rl_reset_line_state(rl);
        return true;
    }
    // Every word before the one being typed must be taken as it is, as the
    // line check asks of any line.
    const uint32_t checked = words.last_token_open ? words.token_num - 1 : words.token_num;
    bool taken = count > 0;
    if (taken && checked > 0) {
        taken = false;
        const uint32_t stored = one_cursor ? 1 : count;
        for (uint32_t i = 0; i < stored && !taken; ++i) {
            uint32_t bad = 0;
            taken = cli::detail::verify_words(&words, checked, candidates[i].cmd, true, &bad);
        }
    }
    if (taken)
        answer_help(rl, line, base, candidates, count, one_cursor, complete);
    std::free(candidates);
    return taken;
}

} // namespace

extern "C" {

uint8_t __global_cmd_check(const char *text) noexcept {
    if (text == nullptr)
        return 255;
    // A slot can only be equal to a text with its first character.
    for (const auto &slot : __g_cmd)
        if (slot[0] == text[0] && std::strncmp(slot, text, sizeof(slot)) == 0 &&
            std::strlen(text) < sizeof(slot))
            return 0;
    return 255;
}

int32_t cli_shell_cmd_item_cmp(const void *a, const void *b) noexcept {
    auto *x = *static_cast<const cli_cmd_tag_item_t *const *>(a);
    auto *y = *static_cast<const cli_cmd_tag_item_t *const *>(b);
    if (x == nullptr || y == nullptr)
        return (x == nullptr) - (y == nullptr);
    int c = std::strcmp(x->text, y->text);
    if (c != 0)
        return c;
    if (x->help == nullptr || y->help == nullptr)
        return (x->help == nullptr) - (y->help == nullptr);
    return std::strcmp(x->help, y->help);
}

uint32_t cli_shell_get_prev_space(const char *s, uint32_t pos) noexcept {
    CLI_CHECK_ARG(s != nullptr, 0);
    std::size_t len = std::strlen(s);
    if (pos > len)
        pos = static_cast<uint32_t>(len);
    while (pos > 0 && !cli::detail::is_c_space(s[pos - 1]))
        --pos;
    return pos;
}

void cli_shell_large_help_enable(uint8_t on) noexcept {
    cli::detail::set_large_help_on(on != 0);
}

uint32_t cli_shell_key_help(cli_rl_t *rl, int32_t /*key*/) noexcept {
    if (rl != nullptr && rl->cursor == rl->end)
        cli_shell_do_help_complete(rl, 0);
    return 0;
}

uint32_t cli_shell_key_tab(cli_rl_t *rl, int32_t /*key*/) noexcept {
    if (rl == nullptr)
        return 0;
    if (rl->cursor != rl->end)
        rl->cursor = rl->end;
    cli_shell_do_help_complete(rl, 1);
    return 0;
}

uint32_t cli_shell_do_help_complete(cli_rl_t *rl, uint8_t complete) noexcept {
    if (rl == nullptr || rl->line == nullptr || rl->shell == nullptr)
        return code(status::not_possible);
    cli_shell_t *shell = rl->shell;
    // After "do " the exec-level node answers for the words that follow.
    const cli::detail::line_target at = cli::detail::target_of(shell, rl->line);
    const uint32_t node = at.node;
    const uint32_t base = at.base;
    parsed_line line(rl->line + base, pipe_split::help);
    if (!line.ok())
        return code(status::not_possible);
    line_verdict v;
    cli::detail::decide_line(line, node, shell->user_pri, verdict_for::help, v);
    if (v.outcome != line_outcome::accepted) {
        if (v.overflow && cli::detail::large_help_on() &&
            large_help(rl, line, node, base, complete))
            return 0;
        v.column += base;
        cli::detail::show_verdict(rl, v, verdict_for::help);
        cli_rl_reset_line_state(rl);
        return code(v.outcome == line_outcome::not_found ? status::no_match : status::not_possible);
    }
    if (line.has_filters())
        return cli::detail::filter_help(rl, line, complete, base);
    return answer_help(rl, line, base, v.candidates, v.count, v.one_cursor, complete);
}

} // extern "C"
