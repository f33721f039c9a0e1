// A line editor on a test terminal, for the editor's tests.
#pragma once

#include <array>
#include <cstdarg>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/term_fixture.hpp"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_str.h"

namespace vx_test {

// Test key actions, one per key code, run through a trampoline bound with
// cli_rl_bind_key().
using TestAction = std::function<uint32_t(cli_rl_t *)>;
inline std::array<TestAction, 256> &test_actions() {
    static std::array<TestAction, 256> actions;
    return actions;
}
inline uint32_t run_test_action(cli_rl_t *rl, int32_t key) { return test_actions()[key](rl); }

// cli_rl_printf() with the arguments in place, as the shell's print calls it.
CLI_PRINTF(2, 3)
inline int32_t rl_print(cli_rl_t *rl, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int32_t n = cli_rl_printf(rl, fmt, ap);
    va_end(ap);
    return n;
}

struct Editor {
    explicit Editor(std::string_view keys = {})
        : term(keys), rl(cli_rl_new(term.in(), term.out_stream())) {}
    ~Editor() { cli_rl_delete(rl); }
    Editor(const Editor &) = delete;
    Editor &operator=(const Editor &) = delete;

    // One cli_rl_readline(); nullopt for NULL.
    std::optional<std::string> readline(const char *prompt = "> ") {
        char *line = cli_rl_readline(rl, nullptr, prompt);
        if (line == nullptr)
            return std::nullopt;
        std::string s(line);
        cli_strfree(line);
        return s;
    }

    // One cli_rl_get_input() into a zero-filled buffer of max + 1 bytes;
    // the buffer's text and the result.
    std::pair<std::string, uint32_t> get_input(const char *prompt, int32_t max = 32) {
        std::string dst(static_cast<std::size_t>(max) + 1, '\0');
        uint32_t n = cli_rl_get_input(rl, prompt, dst.data(), max);
        return {std::string(dst.c_str()), n};
    }

    void add_history(const char *line) { cli_histroy_add(rl->history, line); }

    // The history's lines, oldest first.
    std::vector<std::string> history() {
        std::vector<std::string> lines;
        cli_history_iter_t it{};
        for (cli_history_item_t *item = cli_history_getfirst(rl->history, &it); item != nullptr;
             item = cli_history_getnext(&it))
            lines.emplace_back(cli_history_item_get_line(item));
        return lines;
    }

    // Binds a key of the normal table to a test action.
    void on_key(int key, TestAction action) {
        test_actions()[key] = std::move(action);
        cli_rl_bind_key(rl, key, run_test_action);
    }

    Term term;
    cli_rl_t *rl;
};

} // namespace vx_test
