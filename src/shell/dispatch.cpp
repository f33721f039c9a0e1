// Enter: the line check, the choice of one command among the candidates,
// its verification and the call of its handler, with the error reports.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/atomic_field.hpp"
#include "core/check.hpp"
#include "core/match.hpp"
#include "core/node_index.hpp"
#include "shell/dispatch.hpp"
#include "shell/relay.hpp"
#include "shell/secret.hpp"
#include "shell/shell.hpp"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_shell.h"

using cli::detail::current_node;
using cli::detail::store_release;

namespace {

std::atomic<uint32_t> show_error{1};
std::atomic<uint32_t> show_remote{0};
std::atomic<cli_shell_result_fn> result_hook{nullptr};

// The line is done: its secrets are masked, the host hears its outcome and
// the editor hands it back.
void finish_line(cli_rl_t *rl, uint32_t outcome) noexcept {
    cli::detail::mask_secret_words(rl);
    if (cli_shell_result_fn hook = result_hook.load(std::memory_order_acquire); hook != nullptr)
        hook(rl->shell, rl->line != nullptr ? rl->line : "", outcome);
    store_release(rl->done, uint8_t{1});
}

struct input_ptr {
    cli_cmd_input_info_t *p;
    explicit input_ptr(const char *line) noexcept : p(cli_cmd_input_info_new(line)) {}
    ~input_ptr() {
        if (p != nullptr)
            cli_cmd_input_info_delete(p);
    }
    input_ptr(const input_ptr &) = delete;
    input_ptr &operator=(const input_ptr &) = delete;
};

void report(cli_shell_t *shell, const cli_cmd_input_info_t *input, uint32_t index,
            uint32_t code) noexcept {
    if (!cli::detail::show_error_on())
        return;
    cli_shell_show_error_mark(shell, input->token_offset[index]);
    cli_shell_show_cmd_error_info(shell, code);
}

// A message of the choice that follows a new line, both only with the error
// display on.
void fail_choice(cli_rl_t *rl, cli_shell_t *shell, uint32_t code) noexcept {
    if (!cli::detail::show_error_on())
        return;
    cli_rl_crlf(rl);
    cli_shell_show_cmd_error_info(shell, code);
}

uint32_t collect(cli_shell_t *shell, const cli_cmd_input_info_t *input,
                 cli_cmd_match_t *array) noexcept {
    uint32_t count = 0;
    cli_shell_get_match_cmds(shell->user_pri, current_node(shell), input, array, &count);
    return count;
}

// The command that the candidates leave when it is the only one that passes
// the completeness match in the given mode, or null with the count.
cli_cmd_t *choose(const cli_cmd_input_info_t *input, const cli_cmd_match_t *array, uint32_t count,
                  uint8_t whole_keyword, uint32_t &passed) noexcept {
    cli_cmd_t *last = nullptr;
    passed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (cli_cmd_matched(input, array[i].cmd, whole_keyword)) {
            ++passed;
            last = array[i].cmd;
        }
    }
    return last;
}

// Verifies the line against the command and calls its handler.  With
// candidate set the command is one of the line's candidates.  The outcome
// (0, or the code shown) goes to *outcome when given.
uint32_t run_cmd(cli_shell_t *shell, cli_cmd_input_info_t *input, cli_cmd_t *cmd,
                 bool candidate, uint32_t *outcome = nullptr) noexcept {
    uint32_t ignored = 0;
    uint32_t &code = outcome != nullptr ? *outcome : ignored;
    uint32_t bad = 0;
    code = CLI_ERR_INVALID_PARAM;
    if (!cli::detail::verify_words(input, cmd, candidate, &bad)) {
        report(shell, input, bad, CLI_ERR_INVALID_PARAM);
        return 1;
    }
    char *argv[CLI_ARGS_MAX];
    uint32_t argc = 0;
    for (uint32_t i = 0; i < cmd->tags.count && i < input->token_num && argc < CLI_ARGS_MAX; ++i) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[i]);
        if (!tag->is_keyword)
            argv[argc++] = input->token[i];
    }
    code = CLI_ERR_BAD_COMMAND;
    if (cmd->handler == nullptr)
        return 4;
    cli_err_t rc = cmd->handler(shell, argc, argv);
    code = rc;
    if (rc != 0) {
        cli_shell_show_cmd_error_info(shell, rc);
        return 5;
    }
    return 0;
}

} // namespace

namespace cli::detail {

bool check_line(cli_rl_t *rl, cli_cmd_input_info_t *input, cli_cmd_match_t *array,
                uint32_t &count, uint32_t *outcome) noexcept {
    cli_shell_t *shell = rl->shell;
    const uint32_t total = input->token_num;

    // The longest prefix of the line that some command accepts.
    count = 0;
    uint32_t n = total;
    for (; n > 0; --n) {
        input->token_num = n;
        count = collect(shell, input, array);
        if (count > 0)
            break;
    }
    input->token_num = total;

    bool ok = true;
    uint32_t index = 0;
    uint32_t code = 0;
    if (n < total) {
        ok = false;
        index = n;
        code = CLI_ERR_NOT_FOUND;
    } else {
        // The word still being typed is not verified.
        if (input->last_token_open)
            input->token_num--;
        if (input->token_num > 0) {
            ok = false;
            // The candidates passed the tag match for the whole line.
            for (uint32_t i = 0; i < count && !ok; ++i) {
                uint32_t bad = 0;
                if (cli::detail::verify_words(input, array[i].cmd, true, &bad))
                    ok = true;
                else if (bad > index)
                    index = bad;
            }
            code = CLI_ERR_INVALID_PARAM;
        }
        input->token_num = total;
    }
    if (!ok) {
        cli_rl_crlf(rl);
        report(shell, input, index, code);
        if (outcome != nullptr)
            *outcome = code;
    }
    return ok;
}

bool show_error_on() noexcept {
    return show_error.load(std::memory_order_relaxed) != 0;
}

} // namespace cli::detail

extern "C" {

void cli_shell_show_error_set(int32_t value) noexcept {
    show_error.store(value != 0 ? 1 : 0, std::memory_order_relaxed);
}

void cli_shell_show_remote_set(int32_t value) noexcept {
    show_remote.store(value != 0 ? 1 : 0, std::memory_order_relaxed);
}

void cli_shell_show_error_mark(cli_shell_t *shell, uint32_t offset) noexcept {
    int width = static_cast<int>(offset + std::strlen(shell->prompt) + 1);
    cli_print(shell, "%*s\n", width, "^");
}

void cli_shell_show_cmd_error_info(cli_shell_t *shell, uint32_t code) noexcept {
    cli_print(shell, "  !%s\n\n", cli_get_error_str(code));
}

uint32_t cli_shell_get_match_cmds(uint8_t privilege, uint32_t node_id,
                                  const cli_cmd_input_info_t *input, cli_cmd_match_t *array,
                                  uint32_t *count) noexcept {
    return cli::detail::collect_matches(privilege, node_id, input, array, CLI_MATCH_MAX, count);
}

uint8_t cli_shell_check_cmd_line(cli_rl_t *rl) noexcept {
    if (rl == nullptr || rl->line == nullptr || rl->shell == nullptr)
        return 0;
    input_ptr input(rl->line);
    if (input.p == nullptr)
        return 0;
    cli_cmd_match_t array[CLI_MATCH_MAX];
    uint32_t count = 0;
    return cli::detail::check_line(rl, input.p, array, count) ? 1 : 0;
}

uint32_t cli_shell_run_cmd(cli_shell_t *shell, cli_cmd_input_info_t *input, cli_cmd_t *cmd) noexcept {
    return run_cmd(shell, input, cmd, false);
}

uint32_t cli_shell_key_enter(cli_rl_t *rl, int32_t /*key*/) noexcept {
    CLI_CHECK_ARG(rl != nullptr, 3);
    cli_shell_t *shell = rl->shell;
    if (shell == nullptr)
        return 5;
    cli_session_timeout_restart(shell);
    if (rl->line == nullptr)
        return 5;

    input_ptr input(rl->line);
    if (input.p == nullptr) {
        finish_line(rl, CLI_ERR_NO_RESOURCE);
        return 5;
    }
    cli_cmd_match_t array[CLI_MATCH_MAX];
    uint32_t count = 0;
    uint32_t outcome = 0;
    if (!cli::detail::check_line(rl, input.p, array, count, &outcome)) {
        finish_line(rl, outcome);
        return 5;
    }
    if (rl->line[0] == '\0') {
        // An empty line is not a command: a new prompt, and the read goes on.
        cli_rl_crlf(rl);
        cli_rl_reset_line_state(rl);
        return 0;
    }
    if (input.p->token_num == 0)
        count = collect(shell, input.p, array); // a line of blanks

    uint32_t result = 0;
    if (count == 0) {
        fail_choice(rl, shell, CLI_ERR_NOT_FOUND);
        outcome = CLI_ERR_NOT_FOUND;
        result = 4;
    } else {
        // One complete command wins at once; among several, the only one
        // whose typed keywords are all spelt out in full.
        uint32_t passed = 0;
        cli_cmd_t *cmd = choose(input.p, array, count, 0, passed);
        if (passed == 0) {
            fail_choice(rl, shell, CLI_ERR_INCOMPLETE);
            outcome = CLI_ERR_INCOMPLETE;
        } else if (passed > 1 && (cmd = choose(input.p, array, count, 1, passed), passed != 1)) {
            fail_choice(rl, shell, CLI_ERR_AMBIGUOUS);
            outcome = CLI_ERR_AMBIGUOUS;
        } else {
            cli_rl_crlf(rl);
            run_cmd(shell, input.p, cmd, true, &outcome);
            if (show_remote.load(std::memory_order_relaxed) != 0)
                cli::detail::relay_kernel_log(shell);
        }
    }
    finish_line(rl, outcome);
    return result;
}

void cli_shell_result_hook_set(cli_shell_result_fn hook) noexcept {
    result_hook.store(hook, std::memory_order_release);
}

} // extern "C"
