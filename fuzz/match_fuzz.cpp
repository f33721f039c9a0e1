// Typed lines against the product configuration's nodes: the tokeniser,
// the tag match, the completeness match and the verification, and the
// indexed candidate collection compared with the plain iteration (any
// difference traps).  The indexes are the pre-built ones of the product's
// tables.
//
// Input: byte 0 the node (modulo 72); byte 1 the session privilege (bits
// 0-2) and a candidate limit (bits 3-7: 0 for the shell's 1024, else that
// many); the rest the line, up to its first zero byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/node.hpp"
#include "core/node_index.hpp"
#include "core/number.hpp"
#include "core/prebuilt.hpp"
#include "hw/product.hpp"
#include "support/product.hpp"
#include "vx-cli/cli.h"

using vx_fuzz::require;

namespace {

constexpr uint32_t kNodes = 72;
constexpr uint32_t kPrefixes = 8; // word counts compared below the full line

cli_cmd_match_t g_indexed[CLI_MATCH_MAX];
cli_cmd_match_t g_plain[CLI_MATCH_MAX];
cli_cmd_match_t g_first[CLI_MATCH_MAX];

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The record describes the line: words without blanks at their offsets,
// at most 128 of them, and the open flag of the last character.
void check_tokens(const std::string &line, const cli_cmd_input_info_t *input) {
    require(input->token_num <= CLI_INPUT_MAX_TOKENS);
    require(input->last_token_open == (!line.empty() && !is_white(line.back()) ? 1 : 0));
    std::size_t from = 0;
    for (uint32_t i = 0; i < input->token_num; ++i) {
        const char *word = input->token[i];
        const std::size_t len = std::strlen(word);
        const std::size_t at = line.find_first_not_of(' ', from);
        require(len > 0 && std::strchr(word, ' ') == nullptr);
        require(at != std::string::npos && input->token_offset[i] == static_cast<uint16_t>(at));
        require(line.compare(at, len, word) == 0);
        from = at + len;
    }
    if (input->token_num < CLI_INPUT_MAX_TOKENS)
        require(line.find_first_not_of(' ', from) == std::string::npos);
}

// The matchers agree with each other on the candidates of the line.
void check_candidate(const cli_cmd_input_info_t *input, const cli_cmd_match_t &m) {
    uint8_t complete = 2;
    cli_cmd_tag_t *tag = nullptr;
    require(cli_cmd_get_matched_tag(m.cmd, input, &complete, &tag) == 0);
    require(complete == m.complete && tag == m.tag);
    require(complete == (input->token_num == m.cmd->tags.count ? 1 : 0));
    // Whole keywords are abbreviations too.
    const uint8_t loose = cli_cmd_matched(input, m.cmd, 0);
    const uint8_t whole = cli_cmd_matched(input, m.cmd, 1);
    require(loose <= 1 && whole <= loose);
    // Enter's choice takes a complete candidate as passing the loose match
    // without running it.
    require(!m.complete || loose == 1);
    uint32_t bad = 0xFFFFFFFFu;
    const bool verified = cli_cmd_verify(input, m.cmd, &bad) == 1;
    if (!verified)
        require(bad < input->token_num && bad < m.cmd->tags.count);
    // Where every typed position has one item, the verification applies the
    // tag match's own test to each word: a candidate always verifies.
    bool single = true;
    for (uint32_t i = 0; i < input->token_num && i < m.cmd->tags.count; ++i)
        single = single && static_cast<const cli_cmd_tag_t *>(m.cmd->tags.data[i])->items.count == 1;
    require(!single || verified);
}

void compare_collections(uint8_t privilege, uint32_t node, const cli_cmd_input_info_t *input,
                         uint32_t max) {
    uint32_t ci = 0xFFFF, cp = 0xFFFF;
    bool one_cursor = false;
    const uint32_t ri = cli::detail::collect_matches(privilege, node, input, input->token_num, g_indexed, max, &ci,
                                                     &one_cursor);
    const uint32_t rp = cli::detail::collect_matches_plain(privilege, node, input, input->token_num, g_plain, max, &cp);
    require(ri == rp);
    if (ri != 0)
        return;
    require(ci == cp && ci < max);
    // What the flag promises: the same position at the cursor everywhere.
    for (uint32_t i = 0; one_cursor && i < ci; ++i)
        require(g_indexed[i].tag != nullptr && g_indexed[i].tag == g_indexed[0].tag);
    // Asked for the first record only, the same count and the same first.
    uint32_t cf = 0xFFFF;
    bool one_first = false;
    require(cli::detail::collect_matches(privilege, node, input, input->token_num, g_first, max, &cf,
                                         &one_first, true) == ri);
    require(cf == ci && one_first == one_cursor);
    if (ci > 0)
        require(g_first[0].cmd == g_indexed[0].cmd && g_first[0].tag == g_indexed[0].tag &&
                g_first[0].complete == g_indexed[0].complete);
    for (uint32_t i = 0; i < ci; ++i) {
        require(g_indexed[i].cmd == g_plain[i].cmd && g_indexed[i].tag == g_plain[i].tag &&
                g_indexed[i].complete == g_plain[i].complete);
        require(privilege >= g_plain[i].cmd->privilege);
        check_candidate(input, g_plain[i]);
    }
}

// The nodes are linked to their pre-built tables (the stand-in the set-up
// puts into node 2 changes its list, not its index).
void require_prebuilt_indexes() {
    uint32_t count = 0;
    const cli::detail::prebuilt_node *tables = cli::detail::product_nodes(count);
    require(count == kNodes);
    for (uint32_t id = 0; id < count; ++id)
        require(cli::detail::g_node_extras[id].index == tables[id].index);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vx_fuzz::product_setup();
    static const bool prebuilt = (require_prebuilt_indexes(), true);
    (void)prebuilt;
    if (size < 2)
        return 0;
    const uint32_t node = data[0] % kNodes;
    const auto privilege = static_cast<uint8_t>(data[1] & 7);
    const uint32_t limit = data[1] >> 3;
    const uint32_t max = limit == 0 ? CLI_MATCH_MAX : limit;
    const std::string line(reinterpret_cast<const char *>(data + 2),
                           strnlen(reinterpret_cast<const char *>(data + 2), size - 2));

    cli_cmd_input_info_t *input = cli_cmd_input_info_new(line.c_str());
    require(input != nullptr);
    check_tokens(line, input);

    // The fast number reading gives what the C library's reading gives.
    for (uint32_t i = 0; i < input->token_num; ++i)
        require(cli::detail::str2num_n(input->token[i], std::strlen(input->token[i])) ==
                cli_str2num(input->token[i]));
    // Every parameter check, also with an item text no template would hold.
    if (input->token_num >= 2)
        for (uint8_t type = 0; type < 8; ++type)
            require(cli_check_param_valid(type, input->token[0], input->token[1]) <= 1);

    // The whole line and its shorter prefixes, as the line check searches.
    const uint32_t total = input->token_num;
    for (uint32_t k = 0; k <= kPrefixes && k <= total; ++k) {
        input->token_num = total - k;
        compare_collections(privilege, node, input, max);
    }
    input->token_num = 0;
    compare_collections(privilege, node, input, max);
    input->token_num = total;
    cli_cmd_input_info_delete(input);
    return 0;
}
