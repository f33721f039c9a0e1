// Enter: the verdict on the line carried out (the chosen command's handler
// called with its words) or reported, the line's secrets masked and its
// outcome told to the host.  The command's output goes through the line's
// filters and the pager when there are any (shell/output_scope.hpp).
#include <atomic>
#include <cstring>

#include "core/atomic_field.hpp"
#include "core/check.hpp"
#include "core/match.hpp"
#include "core/node_index.hpp"
#include "core/parsed_line.hpp"
#include "core/status.hpp"
#include "core/verdict.hpp"
#include "shell/config_node.hpp"
#include "shell/output_scope.hpp"
#include "shell/relay.hpp"
#include "shell/report.hpp"
#include "shell/session_list.hpp"
#include "shell/shell.hpp"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_match.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_shell.h"

using cli::detail::code;
using cli::detail::current_node;
using cli::detail::line_outcome;
using cli::detail::line_verdict;
using cli::detail::parsed_line;
using cli::detail::pipe_split;
using cli::detail::status;
using cli::detail::verdict_for;

namespace {

std::atomic<uint32_t> show_remote{0};
std::atomic<cli_shell_result_fn> result_hook{nullptr};

// Masks the words at the secret positions in the line the editor hands
// back, and so in the history: the Up key and "history" never show them.
// The command itself has already run with the words as typed.
void mask_secrets(cli_rl_t *rl, const cli_cmd_input_info_t &words, const line_verdict &v,
                  std::size_t base) noexcept {
    if (v.secret.none())
        return;
    cli_rl_change_buffer(rl); // never write into a recalled history line
    for (uint32_t i = 0; i < words.token_num; ++i) {
        if (!v.secret.test(i))
            continue;
        const std::size_t start = base + words.token_offset[i];
        const std::size_t len = std::strlen(words.token[i]);
        if (rl->line != nullptr && start + len <= std::strlen(rl->line))
            std::memset(rl->line + start, cli::detail::kSecretMask, len);
    }
}

// The line is done: the host hears its outcome and the editor hands it
// back.
void finish_line(cli_rl_t *rl, uint32_t outcome) noexcept {
    if (cli_shell_result_fn hook = result_hook.load(std::memory_order_acquire); hook != nullptr)
        hook(rl->shell, rl->line != nullptr ? rl->line : "", outcome);
    cli::detail::notify_line_result(rl->shell, rl->line != nullptr ? rl->line : "", outcome);
    cli::detail::session_line_done(rl->shell);
    cli::detail::store_release(rl->done, uint8_t{1});
}

// Calls the command's handler with its words; the outcome is the
// handler's code (its message is shown whatever the error display, after
// the filters of the output, if any, have let its last line go), or the
// code of a command without a handler.
uint32_t call_handler(cli_shell_t *shell, const cli_cmd_t *cmd, uint32_t argc, char **argv,
                      cli::detail::output_scope *out = nullptr) noexcept {
    if (cmd->handler == nullptr)
        return CLI_ERR_BAD_COMMAND;
    cli_err_t rc = cmd->handler(shell, argc, argv);
    if (out != nullptr)
        out->end_filters();
    if (rc != 0)
        cli_shell_show_cmd_error_info(shell, rc);
    return rc;
}

} // namespace

extern "C" {

void cli_shell_show_remote_set(int32_t value) noexcept {
    show_remote.store(value != 0 ? 1 : 0, std::memory_order_relaxed);
}

void cli_shell_result_hook_set(cli_shell_result_fn hook) noexcept {
    result_hook.store(hook, std::memory_order_release);
}

uint32_t cli_shell_get_match_cmds(uint8_t privilege, uint32_t node_id,
                                  const cli_cmd_input_info_t *input, cli_cmd_match_t *array,
                                  uint32_t *count) noexcept {
    return cli::detail::collect_matches(privilege, node_id, input,
                                        input != nullptr ? input->token_num : 0, array,
                                        CLI_MATCH_MAX, count);
}

uint8_t cli_shell_check_cmd_line(cli_rl_t *rl) noexcept {
    if (rl == nullptr || rl->line == nullptr || rl->shell == nullptr)
        return 0;
    parsed_line line(rl->line, pipe_split::enter);
    if (!line.ok())
        return 0;
    line_verdict v;
    cli::detail::decide_line(line, current_node(rl->shell), rl->shell->user_pri, verdict_for::check,
                             v);
    cli::detail::show_verdict(rl, v, verdict_for::check);
    return v.outcome == line_outcome::accepted ? 1 : 0;
}

uint32_t cli_shell_run_cmd(cli_shell_t *shell, cli_cmd_input_info_t *input, cli_cmd_t *cmd) noexcept {
    uint32_t bad = 0;
    if (!cli::detail::verify_words(input, input->token_num, cmd, false, &bad)) {
        cli::detail::show_word_error(shell, input->token_offset[bad], CLI_ERR_INVALID_PARAM);
        return 1;
    }
    char *argv[CLI_ARGS_MAX];
    const uint32_t argc = cli::detail::handler_words(*input, cmd, argv);
    if (cmd->handler == nullptr)
        return code(status::no_match);
    return call_handler(shell, cmd, argc, argv) == 0 ? 0 : code(status::not_possible);
}

uint32_t cli_shell_key_enter(cli_rl_t *rl, int32_t /*key*/) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::bad_argument));
    cli_shell_t *shell = rl->shell;
    if (shell == nullptr)
        return code(status::not_possible);
    cli_session_timeout_restart(shell);
    if (rl->line == nullptr)
        return code(status::not_possible);
    cli::detail::session_line_started(shell);

    // A "do" line is decided from its next word on (shell/do_cmd.cpp).
    const cli::detail::line_target at = cli::detail::target_of(shell, rl->line);
    parsed_line line(rl->line + at.base, pipe_split::enter);
    if (!line.ok()) {
        finish_line(rl, CLI_ERR_NO_RESOURCE);
        return code(status::not_possible);
    }
    line_verdict v;
    cli::detail::decide_line(line, at.node, shell->user_pri, verdict_for::enter, v);
    v.column += at.base;
    if (v.outcome == line_outcome::empty) {
        // An empty line is not a command: a new prompt, and the read goes on.
        cli_rl_crlf(rl);
        cli_rl_reset_line_state(rl);
        return code(status::ok);
    }
    cli::detail::show_verdict(rl, v, verdict_for::enter);
    uint32_t outcome = v.code();
    {
        cli::detail::output_scope out(shell);
        if (v.outcome == line_outcome::runs) {
            out.filter(v.filters);
            const cli::detail::target_scope in_target(shell, at);
            outcome = call_handler(shell, v.cmd, v.argc, v.argv, &out);
        }
        // The relay follows every chosen command, also one that refused a
        // word.
        if (v.cmd != nullptr && show_remote.load(std::memory_order_relaxed) != 0)
            cli::detail::relay_kernel_log(shell);
    }
    mask_secrets(rl, line.words(), v, at.base);
    finish_line(rl, outcome);
    switch (v.outcome) {
    case line_outcome::unknown_word:
    case line_outcome::invalid_word:
        return code(status::not_possible);
    case line_outcome::not_found:
        return code(status::no_match);
    default:
        return code(status::ok);
    }
}

} // extern "C"
