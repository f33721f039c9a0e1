// The verdict on a typed line.
//
// The line check: the longest prefix of the line that some command of the
// node accepts (word by word, abbreviations allowed); the first word beyond
// it is unknown.  When the whole line is accepted, its candidates must take
// every word but the one still being typed as it is (an abbreviation shared
// by alternatives of one position is refused); otherwise the report points
// at the word where the last candidate to fail failed.
//
// Enter then chooses: one complete candidate is taken at once; among
// several, the only one whose typed keywords are all spelt out in full.
// A line split at its filters (parsed_line) is decided on the command's
// words alone; the filters are compiled last, for a command that runs.
#include "core/verdict.hpp"

#include "core/match.hpp"
#include "core/node.hpp"
#include "core/candidate_search.hpp"
#include "core/node_index_build.hpp"
#include "core/status.hpp"
#include "core/vector_view.hpp"

namespace cli::detail {
namespace {

// Where a line's candidates are searched: the node, its index (made sure
// of once per line, before any search) and the privilege.
struct search_scope {
    const node_index *index;
    uint32_t node_id;
    uint8_t privilege;
    verdict_for purpose;
};

// The candidates of the first n words; false when more than the array
// holds turned up (none are then kept).
bool collect(const search_scope &at, const cli_cmd_input_info_t &words, uint32_t n,
             line_verdict &v) noexcept {
    uint32_t count = 0;
    const bool fits = search_candidates(at.index, at.privilege, at.node_id, &words, n, v.candidates,
                                        CLI_MATCH_MAX, &count, &v.one_cursor,
                                        at.purpose != verdict_for::enter) == code(status::ok);
    v.count = fits ? count : 0;
    v.one_cursor = v.one_cursor && fits;
    return fits;
}

void point_at(line_verdict &v, const cli_cmd_input_info_t &words, line_outcome outcome,
              uint32_t word) noexcept {
    v.outcome = outcome;
    v.word = word;
    v.column = words.token_offset[word];
}

// The line check; true when the line is acceptable.
bool check(const cli_cmd_input_info_t &words, const search_scope &at, line_verdict &v) noexcept {
    const uint32_t total = words.token_num;
    uint32_t matched = total;
    for (; matched > 0; --matched) {
        const bool fits = collect(at, words, matched, v);
        if (v.count > 0)
            break;
        v.overflow = !fits; // of the words one past the prefix, if that is where it stops
    }
    if (matched < total) {
        point_at(v, words, line_outcome::unknown_word, matched);
        return false;
    }
    v.overflow = false;
    // The word still being typed is not verified.
    const uint32_t checked = words.last_token_open ? total - 1 : total;
    if (checked == 0)
        return true;
    uint32_t worst = 0;
    // Candidates with one cursor share the typed positions: the first
    // verifies for all.
    const uint32_t stored = v.one_cursor ? 1 : v.count;
    for (uint32_t i = 0; i < stored; ++i) {
        uint32_t bad = 0;
        if (verify_words(&words, checked, v.candidates[i].cmd, true, &bad))
            return true;
        if (bad > worst)
            worst = bad;
    }
    point_at(v, words, line_outcome::invalid_word, worst);
    return false;
}

// The completeness match (cli_cmd_matched) of a candidate of all the typed
// words.  Without whole keywords it follows from the tag match that made
// the candidate: every typed word is accepted by its position, so only
// the positions beyond them must be optional.
bool completes(const cli_cmd_input_info_t &words, const cli_cmd_match_t &m,
               uint8_t whole_keyword) noexcept {
    if (whole_keyword != 0)
        return cli_cmd_matched(&words, m.cmd, 1) != 0;
    if (m.complete)
        return true;
    const auto tags = tags_of(m.cmd);
    for (uint32_t i = words.token_num; i < tags.size(); ++i)
        for (const cli_cmd_tag_item_t *item : items_of(tags[i]))
            if (!item->optional)
                return false;
    return true;
}

// The only candidate that passes the completeness match in the mode, or
// null, with the number that passed.
cli_cmd_t *choose(const cli_cmd_input_info_t &words, const line_verdict &v, uint8_t whole_keyword,
                  uint32_t &passed) noexcept {
    cli_cmd_t *last = nullptr;
    passed = 0;
    for (uint32_t i = 0; i < v.count; ++i) {
        if (completes(words, v.candidates[i], whole_keyword)) {
            ++passed;
            last = v.candidates[i].cmd;
        }
    }
    return last;
}

bool position_is_secret(const cli_cmd_tag_t *tag) noexcept {
    for (const cli_cmd_tag_item_t *item : items_of(tag))
        if (is_secret_item(item->text))
            return true;
    return false;
}

// A word is secret when it stands at a secret position of a command that
// the line's words name: every keyword position before it holds an
// abbreviation of one of its keywords (a parameter position takes any word
// here).  Commands of every node count, whatever the privilege, and the
// line need not run: a mistyped value, the wrong node or a missing right
// must not leave a password in the clear.
void find_secrets(const cli_cmd_input_info_t &words, line_verdict &v) noexcept {
    if (g_node_extras == nullptr)
        return;
    for (uint32_t s = 0; s < g_secret_nodes.count; ++s) {
        const uint32_t id = g_secret_nodes.data[s];
        const position_list &secret = g_node_extras[id].secret_cmds;
        if (id >= g_node_count || secret.count == 0 || !g_nodes[id].used)
            continue;
        const auto cmds = cmds_of(g_nodes[id]);
        for (uint32_t k = 0; k < secret.count; ++k) {
            if (secret.data[k] >= cmds.size())
                continue;
            const auto tags = tags_of(cmds[secret.data[k]]);
            for (uint32_t i = 0; i < words.token_num && i < tags.size(); ++i) {
                if (position_is_secret(tags[i])) {
                    v.secret.set(i);
                    continue;
                }
                if (keywords_only(tags[i]) && !position_accepts(tags[i], words.token[i]))
                    break;
            }
        }
    }
}

// A secret word made of the history's mask only: a recalled line whose
// password was never typed again.
bool is_mask(const char *word) noexcept {
    if (*word == '\0')
        return false;
    for (; *word != '\0'; ++word)
        if (*word != kSecretMask)
            return false;
    return true;
}

// The first secret position of the command whose word is still the mask.
bool masked_secret(const cli_cmd_input_info_t &words, const cli_cmd_t *cmd,
                   uint32_t &word) noexcept {
    const auto tags = tags_of(cmd);
    for (uint32_t i = 0; i < words.token_num && i < tags.size(); ++i) {
        if (position_is_secret(tags[i]) && is_mask(words.token[i])) {
            word = i;
            return true;
        }
    }
    return false;
}

} // namespace

uint32_t line_verdict::code() const noexcept {
    switch (outcome) {
    case line_outcome::unknown_word:
    case line_outcome::not_found:
        return CLI_ERR_NOT_FOUND;
    case line_outcome::invalid_word:
    case line_outcome::invalid_param:
    case line_outcome::masked_secret:
        return CLI_ERR_INVALID_PARAM;
    case line_outcome::incomplete:
        return CLI_ERR_INCOMPLETE;
    case line_outcome::bad_filter:
        return filters.error_code();
    case line_outcome::ambiguous:
        return CLI_ERR_AMBIGUOUS;
    case line_outcome::accepted:
    case line_outcome::empty:
    case line_outcome::runs:
        break;
    }
    return CLI_ERR_OK;
}

uint32_t handler_words(const cli_cmd_input_info_t &words, const cli_cmd_t *cmd,
                       char **argv) noexcept {
    const auto tags = tags_of(cmd);
    uint32_t argc = 0;
    for (uint32_t i = 0; i < tags.size() && i < words.token_num && argc < CLI_ARGS_MAX; ++i)
        if (!tags[i]->is_keyword)
            argv[argc++] = words.token[i];
    return argc;
}

void decide_line(const parsed_line &line, uint32_t node_id, uint8_t privilege, verdict_for purpose,
                 line_verdict &v) noexcept {
    const cli_cmd_input_info_t &words = line.words();
    v.outcome = line_outcome::accepted;
    v.count = 0;
    v.one_cursor = false;
    v.overflow = false;
    v.cmd = nullptr;
    v.argc = 0;
    v.secret.reset();
    v.filters.clear();
    if (purpose == verdict_for::enter && !line.no_text())
        find_secrets(words, v);

    // Enter on an empty line searches nothing; any other line has its
    // node's index made sure of here, once for all its searches.
    const bool searches = !(purpose == verdict_for::enter && line.no_text());
    const search_scope at{searches ? ensure_index(node_id) : nullptr, node_id, privilege, purpose};
    if (!check(words, at, v) || purpose == verdict_for::check)
        return;
    if (purpose == verdict_for::enter && line.no_text()) {
        v.outcome = line_outcome::empty;
        return;
    }
    // A line of blanks: the check collected nothing.
    if (words.token_num == 0)
        v.overflow = !collect(at, words, 0, v);
    if (v.count == 0) {
        v.outcome = line_outcome::not_found;
        return;
    }
    if (purpose != verdict_for::enter)
        return;

    uint32_t passed = 0;
    cli_cmd_t *cmd = choose(words, v, 0, passed);
    if (passed == 0) {
        v.outcome = line_outcome::incomplete;
        return;
    }
    if (passed > 1 && (cmd = choose(words, v, 1, passed), passed != 1)) {
        v.outcome = line_outcome::ambiguous;
        return;
    }
    v.cmd = cmd;
    uint32_t bad = 0;
    if (!verify_words(&words, words.token_num, cmd, true, &bad)) {
        point_at(v, words, line_outcome::invalid_param, bad);
        return;
    }
    // Only a line with secret positions can hold the history's mask at
    // one of them: the chosen command's secrets are among those found.
    if (v.secret.any() && masked_secret(words, cmd, bad)) {
        point_at(v, words, line_outcome::masked_secret, bad);
        return;
    }
    if (line.has_filters() &&
        !v.filters.compile(line.text(), words, line.filter_begin(), line.word_total())) {
        v.outcome = line_outcome::bad_filter;
        v.word = v.filters.error_word();
        v.column = line.offset(v.word);
        return;
    }
    v.outcome = line_outcome::runs;
    v.argc = handler_words(words, cmd, v.argv);
}

} // namespace cli::detail
