// What a typed line means in a node, for a session's privilege: decided
// once per key, without printing.  Enter runs or reports what the verdict
// says, "?" and Tab list and complete from its candidates, the history
// masks the positions it names, and the result hook hears its outcome.
#pragma once

#include <bitset>
#include <cstdint>

#include "core/filter_chain.hpp"
#include "core/parsed_line.hpp"
#include "vx-cli/cli_dispatch.h"
#include "vx-cli/cli_match.h"

namespace cli::detail {

// What a secret word is replaced with in the history, character for
// character.
constexpr char kSecretMask = '*';

// The key that asks: how far the decision goes.
enum class verdict_for : uint8_t {
    check, // the line check alone (cli_shell_check_cmd_line)
    help,  // "?" and Tab: the line check and the candidates
    enter, // Enter: also the choice of one command and its words
};

enum class line_outcome : uint8_t {
    accepted,      // the line passes the check (check and help go no further)
    empty,         // no character at all: a new prompt, nothing else
    unknown_word,  // a word that no command of the node accepts
    invalid_word,  // no candidate takes the typed words as they are
    not_found,     // no candidate at all
    incomplete,    // no candidate has all its required positions typed
    ambiguous,     // several complete, and not exactly one with keywords in full
    invalid_param, // the chosen command refuses a word
    masked_secret, // a secret word of the chosen command is still the history's mask
    bad_filter,    // the command would run, but a filter after its "|" is wrong
    runs,          // the chosen command runs with the words below
};

struct line_verdict {
    line_outcome outcome = line_outcome::accepted;
    // The word the report points at (unknown_word, invalid_word,
    // invalid_param) and its byte offset in the line.
    uint32_t word = 0;
    uint32_t column = 0;
    // More than 1,023 commands accepted the words where the line was
    // decided: the line then counts as matching nothing there.
    bool overflow = false;

    // The candidates of the whole line, in registration order: those of
    // the line check, or of a line without words (help and Enter).
    uint32_t count = 0;
    cli_cmd_match_t candidates[CLI_MATCH_MAX];
    // Every candidate has the same position at the cursor (tag), not none,
    // and the same typed positions: the commands of one register that
    // share them.  For the line check, "?" and Tab only candidates[0] is
    // stored then (the count is that of all): the others differ from it
    // in their command and complete flag alone.  Enter stores them all.
    bool one_cursor = false;

    // The chosen command (invalid_param, runs) and the words its handler
    // receives: those typed at positions that are not plain keywords,
    // owned by the parsed line.
    cli_cmd_t *cmd = nullptr;
    uint32_t argc = 0;
    char *argv[CLI_ARGS_MAX];

    // The words typed at secret positions (Enter), masked in the history
    // with kSecretMask.
    std::bitset<CLI_INPUT_MAX_TOKENS> secret;

    // The filters after the command's words (Enter on a line that runs, or
    // bad_filter with the error and the word it points at).
    filter_chain filters;

    // The message code of the outcome (0 for accepted, empty and runs).
    uint32_t code() const noexcept;
    // The report points at a word.
    bool has_caret() const noexcept {
        return outcome == line_outcome::unknown_word || outcome == line_outcome::invalid_word ||
               outcome == line_outcome::invalid_param || outcome == line_outcome::masked_secret ||
               outcome == line_outcome::bad_filter;
    }
};

// Decides what the line means in the node for the privilege.
void decide_line(const parsed_line &line, uint32_t node_id, uint8_t privilege, verdict_for purpose,
                 line_verdict &out) noexcept;

// The words at the positions of the command that are not plain keywords,
// as typed, into argv (CLI_ARGS_MAX entries); returns their count.
uint32_t handler_words(const cli_cmd_input_info_t &words, const cli_cmd_t *cmd,
                       char **argv) noexcept;

} // namespace cli::detail
