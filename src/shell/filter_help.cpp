// Help and completion in the filters of a line.
//
//   show x | ?            begin, count, exclude and include with their help
//   show x | in<Tab>      show x | include
//   show x | include ?    REGEX
//   show x | include p ?  <cr>, and "|" for a further filter
#include "shell/filter_help.hpp"

#include <cstring>

#include "core/filter_chain.hpp"
#include "core/match.hpp"
#include "shell/help_row.hpp"
#include "shell/output_scope.hpp"
#include "shell/report.hpp"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_help.h"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_shell.h"

namespace cli::detail {

namespace {

enum class slot : uint8_t { name, regex, end };

struct cursor {
    slot at = slot::name;
    const filter_name *filter = nullptr; // of the stage the cursor is in
    uint32_t first_arg = 0;              // its first word after the name
};

// Where the cursor stands in the filters: the word being typed (`current`,
// empty for a new word) comes after the words before `typed_end`.
cursor find_cursor(const parsed_line &line, uint32_t typed_end, const char *current) noexcept {
    cursor c;
    uint32_t i = line.filter_begin(); // a "|" that starts a stage
    for (;;) {
        if (i + 1 >= typed_end)
            return c; // the name
        c.filter = filter_named(line.word(i + 1));
        c.first_arg = i + 2;
        // The next stage: a "|" followed by a name, typed or being typed.
        uint32_t p = c.first_arg;
        for (; p < typed_end; ++p) {
            if (!is_pipe_word(line.word(p)))
                continue;
            if (p + 1 < typed_end ? filter_named(line.word(p + 1)) != nullptr
                                  : current[0] == '\0' || filter_named(current) != nullptr)
                break;
        }
        if (p < typed_end) {
            i = p;
            continue;
        }
        const uint32_t args = typed_end - c.first_arg;
        const bool no_regex_yet =
            args == 0 || (args == 1 && std::strcmp(line.word(c.first_arg), "-i") == 0);
        c.at = c.filter->takes_regex && no_regex_yet && current[0] == '\0' ? slot::regex : slot::end;
        return c;
    }
}

void list_names(cli_shell_t *shell, const char *prefix) noexcept {
    const std::size_t len = std::strlen(prefix);
    for (const filter_name &f : kFilterNames)
        if (prefix_equal_nocase(prefix, f.name, len))
            print_help_row(shell, f.name, f.help);
}

} // namespace

uint32_t filter_help(cli_rl_t *rl, const parsed_line &line, uint8_t complete,
                     uint32_t base) noexcept {
    cli_shell_t *shell = rl->shell;
    const bool open = line.filters_open();
    const uint32_t typed_end = open ? line.word_total() - 1 : line.word_total();
    const char *current = open ? line.word(line.word_total() - 1) : "";
    const cursor c = find_cursor(line, typed_end, current);

    // "count" takes nothing after it: the first word there is wrong.
    if (c.at == slot::end && !c.filter->takes_regex) {
        if (c.first_arg < line.word_total()) {
            cli_rl_crlf(rl);
            show_word_error(shell, base + line.offset(c.first_arg), CLI_ERR_INVALID_PARAM);
            cli_rl_reset_line_state(rl);
            return 0;
        }
    }

    // Tab completes a name being typed; the names begin with different
    // letters, so it is the only one.
    if (complete != 0 && c.at == slot::name && current[0] != '\0') {
        const filter_name *f = filter_named(current);
        cli_rl_delete_text(rl, cli_shell_get_prev_space(rl->line, rl->end), rl->end);
        cli_rl_insert_text(rl, f->name);
        cli_rl_insert_text(rl, " ");
        cli_rl_crlf(rl);
        cli_rl_reset_line_state(rl);
        return 0;
    }

    cli_rl_crlf(rl);
    {
        output_scope out(shell);
        switch (c.at) {
        case slot::name:
            list_names(shell, current);
            break;
        case slot::regex:
            print_help_row(shell, "REGEX",
                           "A regular expression (POSIX extended; -i before it: case ignored)");
            break;
        case slot::end:
            cli_print(shell, "  <cr>\n");
            print_help_row(shell, "|", "Filter the output further");
            break;
        }
        cli_print(shell, "\n\n");
    }
    cli_rl_reset_line_state(rl);
    return 0;
}

} // namespace cli::detail
