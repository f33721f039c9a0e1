// The candidate search of a typed line in a node.
//
// Every key runs the tag match over the commands of the current node: some
// 1,300 in the largest hardware module.  The node's index (built before the
// search, see node_index_build.cpp) prunes, without changing any result,
// the commands whose first position (and, for long runs of commands that
// share their first keyword, a later keyword position) cannot accept the
// typed word.  The remaining commands still go through the full tag match,
// in registration order, so the candidates, their order and the 1,023
// limit are exactly those of the plain iteration.
#include "core/candidate_search.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/match.hpp"
#include "core/node.hpp"
#include "core/node_index_build.hpp"
#include "core/status.hpp"
#include "core/vector_view.hpp"
#include "vx-cli/cli_node.h"

namespace cli::detail {

namespace {

constexpr std::size_t kMaxWord = 512;
constexpr std::size_t kPad = kKeywordPad;

const cli_cmd_t *cmd_at(const cli_node_t &node, uint32_t i) noexcept { return cmds_of(node)[i]; }

const char *keyword_of(const node_index *index, const index_entry &e) noexcept {
    return index->keywords + e.keyword;
}

// strcmp() and strncmp() of a keyword and a typed word, eight bytes at a
// time: the searches below make a dozen comparisons a key, of keywords
// that share long beginnings ("spcl_pkt_hdr_mtch_msk_0" among 125 fields
// beginning "spcl_pkt_").  Both sides may be read that far: an index's
// keyword text and the word buffers end in kPad zero bytes.

// The first byte at which a and b differ or a ends, in the eight bytes at
// each; 8 when there is none.
inline unsigned first_stop(const char *a, const char *b) noexcept {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
    const uint64_t stop = (x ^ y) | zero;
    return stop == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(stop)) / 8;
#else
    for (unsigned i = 0; i < 8; ++i)
        if (a[i] != b[i] || a[i] == '\0')
            return i;
    return 8;
#endif
}

int compare(const char *a, const char *b) noexcept {
    for (;; a += 8, b += 8) {
        const unsigned i = first_stop(a, b);
        if (i < 8)
            return static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    }
}

int compare_n(const char *a, const char *b, std::size_t n) noexcept {
    for (std::size_t done = 0; done < n; done += 8, a += 8, b += 8) {
        const unsigned i = first_stop(a, b);
        if (i < 8)
            return done + i < n ? static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]) : 0;
    }
    return 0;
}

// The entries whose keyword begins with the lower-case word: [lo, hi).
// Typed words are mostly whole keywords or long abbreviations: after the
// first entry the range usually ends within a few, so those are looked at
// one by one before a search for the end.
void prefix_range(const node_index *index, const index_entry *table, uint32_t count, const char *word,
                  std::size_t len, uint32_t &lo, uint32_t &hi) noexcept {
    const index_entry *b = table;
    const index_entry *e = table + count;
    const index_entry *first = std::lower_bound(b, e, word, [index](const index_entry &x, const char *w) {
        return compare(keyword_of(index, x), w) < 0;
    });
    auto begins = [index, word, len](const index_entry &x) {
        return compare_n(word, keyword_of(index, x), len) == 0;
    };
    const index_entry *last = first;
    for (int step = 0; step < 4 && last != e && begins(*last); ++step)
        ++last;
    if (last != e && begins(*last))
        last = std::upper_bound(last, e, word, [index, len](const char *w, const index_entry &x) {
            return compare_n(w, keyword_of(index, x), len) < 0;
        });
    lo = static_cast<uint32_t>(first - b);
    hi = static_cast<uint32_t>(last - b);
}

// ASCII lower case of a word into buf; false when it is too long to be an
// abbreviation of any indexed keyword worth looking up.
bool lower_word(const char *word, char (&buf)[kMaxWord + 1 + kPad], std::size_t &len) noexcept {
    len = std::strlen(word);
    if (len > kMaxWord)
        return false;
    for (std::size_t i = 0; i < len; ++i)
        buf[i] = ascii_lower(word[i]);
    std::memset(buf + len, 0, 1 + kPad);
    return true;
}

// The tag match of one command with the answers for shared positions
// remembered: consecutive commands of a register share their positions.
struct memo_matcher {
    const cli_cmd_input_info_t *input;
    uint32_t n; // the words looked at
    // Position i's answer for word i is remembered in ok[i] while bit i of
    // known is set (for the position seen[i]): only the bits are cleared.
    uint64_t known[CLI_INPUT_MAX_TOKENS / 64];
    const cli_cmd_tag_t *seen[CLI_INPUT_MAX_TOKENS];
    bool ok[CLI_INPUT_MAX_TOKENS];

    memo_matcher(const cli_cmd_input_info_t *in, uint32_t words) noexcept
        : input(in), n(words < CLI_INPUT_MAX_TOKENS ? words : CLI_INPUT_MAX_TOKENS), known{} {}

    // What the index found out without the tag match: position i of the
    // command accepts word i.
    void known_to_accept(const cli_cmd_tag_t *t, uint32_t i) noexcept {
        if (i >= n)
            return;
        known[i >> 6] |= uint64_t{1} << (i & 63);
        seen[i] = t;
        ok[i] = true;
    }

    bool match(const cli_cmd_t *cmd, uint8_t &complete, cli_cmd_tag_t *&tag) noexcept {
        auto accept = [this](const cli_cmd_tag_t *t, uint32_t i) {
            const uint64_t bit = uint64_t{1} << (i & 63);
            if ((known[i >> 6] & bit) == 0 || seen[i] != t) {
                known[i >> 6] |= bit;
                seen[i] = t;
                ok[i] = position_accepts(t, input->token[i]);
            }
            return ok[i];
        };
        return tag_match(cmd, input, n, accept, complete, tag);
    }
};

// Appends the command to the candidates when it matches; false once the
// array is full (the caller reports 5).
struct collector {
    uint8_t privilege;
    cli_cmd_match_t *array;
    uint32_t max;
    uint32_t count = 0;
    memo_matcher matcher;

    bool offer(cli_cmd_t *cmd) noexcept {
        if (privilege < cmd->privilege)
            return true;
        uint8_t complete = 0;
        cli_cmd_tag_t *tag = nullptr;
        if (!matcher.match(cmd, complete, tag))
            return true;
        array[count++] = {cmd, tag, complete};
        return count < max;
    }

    // A command whose typed words are known to be accepted.
    bool offer_accepted(cli_cmd_t *cmd) noexcept {
        if (privilege < cmd->privilege)
            return true;
        const uint32_t n = matcher.n;
        const auto tags = tags_of(cmd);
        const uint32_t g = tags.size();
        const bool open = matcher.input->last_token_open && n > 0;
        cli_cmd_tag_t *tag = open ? tags[n - 1] : (n < g ? tags[n] : nullptr);
        array[count++] = {cmd, tag, static_cast<uint8_t>(n < g ? 0 : 1)};
        return count < max;
    }
};

uint32_t finish(const collector &c, bool full, uint32_t *count) noexcept {
    if (full)
        return code(status::not_possible);
    *count = c.count;
    return code(status::ok);
}

uint32_t collect_all(const cli_node_t &node, collector &c, uint32_t *count) noexcept {
    for (cli_cmd_t *cmd : cmds_of(node))
        if (!c.offer(cmd))
            return finish(c, true, count);
    return finish(c, false, count);
}

// Commands marked for the tag match, each plain or already known to
// accept the typed words, offered in ascending order by each() (which
// stops when the function returns false, and then returns false).
class bit_marks {
  public:
    static constexpr uint32_t kMax = 65536;
    explicit bit_marks(uint32_t count) noexcept : words_((count + 63) / 64) {
        // Cleared in blocks of a fixed size, which the compiler writes as a
        // few stores: a node has at most a few dozen words, and the string
        // instruction of a memset of a varying size costs more to start.
        for (uint32_t w = 0; w < words_; w += 8) {
            std::memset(bits_ + w, 0, 8 * sizeof(uint64_t));
            std::memset(accepted_ + w, 0, 8 * sizeof(uint64_t));
        }
    }
    void mark(uint32_t i) noexcept { bits_[i >> 6] |= uint64_t{1} << (i & 63); }
    void accept(uint32_t i) noexcept {
        mark(i);
        accepted_[i >> 6] |= uint64_t{1} << (i & 63);
    }
    bool overflowed() const noexcept { return false; }
    template <typename F>
    bool each(F &&f) const noexcept {
        for (uint32_t w = 0; w < words_; ++w)
            for (uint64_t b = bits_[w]; b != 0; b &= b - 1) {
                const uint64_t bit = b & (~b + 1);
                if (!f((w << 6) | static_cast<uint32_t>(__builtin_ctzll(b)), (accepted_[w] & bit) != 0))
                    return false;
            }
        return true;
    }

  private:
    uint32_t words_;
    uint64_t bits_[kMax / 64];
    uint64_t accepted_[kMax / 64];
};

// The same for nodes of more commands, as a list of up to kMax marks
// (command << 1 | accepted); past that the caller walks the whole node,
// as the typed word then selects thousands of commands anyway.
class list_marks {
  public:
    static constexpr uint32_t kMax = 2048;
    void mark(uint32_t i) noexcept { add(i << 1); }
    void accept(uint32_t i) noexcept { add(i << 1 | 1); }
    bool overflowed() const noexcept { return overflow_; }
    template <typename F>
    bool each(F &&f) noexcept {
        if (!sorted_)
            std::sort(items_, items_ + n_);
        for (uint32_t k = 0; k < n_;) {
            const uint32_t i = items_[k] >> 1;
            bool accepted = false;
            for (; k < n_ && items_[k] >> 1 == i; ++k)
                accepted = accepted || (items_[k] & 1) != 0;
            if (!f(i, accepted))
                return false;
        }
        return true;
    }

  private:
    void add(uint32_t item) noexcept {
        if (n_ == kMax) {
            overflow_ = true;
            return;
        }
        if (n_ != 0 && items_[n_ - 1] > item)
            sorted_ = false;
        items_[n_++] = item;
    }
    uint32_t items_[kMax];
    uint32_t n_ = 0;
    bool sorted_ = true;
    bool overflow_ = false;
};

// The candidates when the typed words lie within the positions that all
// commands of the only matching run share: one tag match decides for all,
// and the members are already in registration order.
uint32_t collect_shared(const node_index &index, const cli_node_t &node, const index_run &rn,
                        collector &c, uint32_t *count, bool *one_cursor, bool first_only) noexcept {
    uint8_t complete = 0;
    cli_cmd_tag_t *tag = nullptr;
    const auto cmds = cmds_of(node);
    const cli_cmd_t *first = cmds[index.by_first[rn.begin].cmd];
    if (!c.matcher.match(first, complete, tag))
        return finish(c, false, count);
    const uint32_t n = c.matcher.n;
    const bool open = c.matcher.input->last_token_open && n > 0;
    const auto shared_tags = tags_of(first);
    // The position at the cursor: within the shared ones, or each command's
    // own first one after them.
    cli_cmd_tag_t *cursor = open ? shared_tags[n - 1] : (n < rn.shared ? shared_tags[n] : nullptr);
    const bool own = !open && n == rn.shared;
    // Kept in locals: the records' byte-sized flag could otherwise alias
    // the collector's count on every store.
    cli_cmd_match_t *out = c.array;
    uint32_t filled = c.count;
    const uint32_t max = c.max;
    const uint8_t privilege = c.privilege;
    const uint32_t size = rn.end - rn.begin;
    if (!own && privilege >= index.max_privilege && filled + size < max) {
        // The usual case: every command of the run is seen and takes the
        // same cursor; the array holds them all, or the first when the
        // caller asks only for that.
        const bool first = first_only && one_cursor != nullptr && cursor != nullptr && size > 0;
        const uint32_t stored = first ? rn.begin + 1 : rn.end;
        for (uint32_t k = rn.begin; k != stored; ++k, ++filled) {
            out[filled].cmd = cmds[index.by_first[k].cmd];
            out[filled].tag = cursor;
            out[filled].complete = static_cast<uint8_t>(n < index.members[k].positions ? 0 : 1);
        }
        if (one_cursor != nullptr)
            *one_cursor = cursor != nullptr && filled > 0;
        c.count = first ? filled - 1 + size : filled;
        return finish(c, false, count);
    }
    for (uint32_t k = rn.begin; k != rn.end; ++k) {
        const index_member &m = index.members[k];
        if (privilege < m.privilege)
            continue;
        cli_cmd_t *cmd = cmds[index.by_first[k].cmd];
        out[filled].cmd = cmd;
        out[filled].tag = own ? (rn.shared < m.positions ? tags_of(cmd)[rn.shared] : nullptr) : cursor;
        out[filled].complete = static_cast<uint8_t>(n < m.positions ? 0 : 1);
        if (++filled == max) {
            c.count = filled;
            return finish(c, true, count);
        }
    }
    c.count = filled;
    return finish(c, false, count);
}


// The candidates of a line without words: every visible command, too
// many of them known without walking them.
uint32_t collect_no_words(const node_index &index, const cli_node_t &node, collector &c,
                          uint32_t *count) noexcept {
    const uint8_t privilege = c.privilege;
    if (privilege < index.max_privilege && privilege >= kIndexPrivileges)
        return collect_all(node, c, count);
    uint32_t visible = privilege >= index.max_privilege ? index.cmd_count : index.visible[privilege];
    return visible >= c.max ? code(status::not_possible) : collect_all(node, c, count);
}

// The runs of the keywords that the first word abbreviates, from first_run
// on (runs are in keyword order).
struct abbreviated_runs {
    const node_index &index;
    const index_run *first_run;
    const index_run *runs_end;
    const char *word0;
    std::size_t len0;

    bool at(const index_run *rp) const noexcept {
        return rp != runs_end && compare_n(keyword_of(&index, index.by_first[rp->begin]), word0, len0) == 0;
    }
};

// The commands to test, marked, then offered in registration order: in a
// bit set over the node's commands (a few dozen words to clear), or, in a
// node too large for one, in a short list sorted afterwards, so that a key
// costs what the typed word selects and not the node's size.
template <typename Marks>
uint32_t collect_marked(const abbreviated_runs &runs, const cli_node_t &node, collector &c,
                        Marks &marks, uint32_t *count) noexcept {
    const node_index *index = &runs.index;
    const cli_cmd_input_info_t *input = c.matcher.input;
    const uint32_t n = c.matcher.n;
    for (uint32_t k = 0; k < index->other_count; ++k)
        marks.mark(index->others[k]);

    // The commands found through the second table of the only run the
    // first word abbreviates accept the first word (the run's keyword)
    // and the word at the table's position (the table's keyword): the
    // tag match need not test those again.
    uint32_t keyed_at = 0;
    for (const index_run *rp = runs.first_run; runs.at(rp); ++rp) {
        const index_run &rn = *rp;
        char wordp[kMaxWord + 1 + kPad];
        std::size_t lenp = 0;
        if (rn.position != 0 && n > rn.position && lower_word(input->token[rn.position], wordp, lenp)) {
            const index_entry *second = index->seconds + rn.second;
            uint32_t slo = 0, shi = 0;
            prefix_range(index, second, rn.second_count, wordp, lenp, slo, shi);
            for (uint32_t k = slo; k < shi; ++k)
                marks.mark(second[k].cmd);
            if (rp == runs.first_run && !runs.at(rp + 1) && index->other_count == 0)
                keyed_at = rn.position;
        } else if (n <= rn.shared) {
            // Every command of the run has these very positions: one
            // test for all of them.
            uint8_t complete = 0;
            cli_cmd_tag_t *tag = nullptr;
            if (c.matcher.match(cmd_at(node, index->by_first[rn.begin].cmd), complete, tag)) {
                for (uint32_t k = rn.begin; k < rn.end; ++k)
                    marks.accept(index->by_first[k].cmd);
            }
        } else {
            for (uint32_t k = rn.begin; k < rn.end; ++k)
                marks.mark(index->by_first[k].cmd);
        }
        if (marks.overflowed())
            return collect_all(node, c, count);
    }
    const auto cmds = cmds_of(node);
    const bool full = !marks.each([&](uint32_t i, bool accepted) {
        cli_cmd_t *cmd = cmds[i];
        if (keyed_at != 0) {
            const auto tags = tags_of(cmd);
            c.matcher.known_to_accept(tags[0], 0);
            c.matcher.known_to_accept(tags[keyed_at], keyed_at);
        }
        return accepted ? c.offer_accepted(cmd) : c.offer(cmd);
    });
    return finish(c, full, count);
}

} // namespace

uint32_t collect_matches_plain(uint8_t privilege, uint32_t node_id,
                               const cli_cmd_input_info_t *input, uint32_t n,
                               cli_cmd_match_t *array, uint32_t max, uint32_t *count) noexcept {
    // Bad arguments get the iteration's own report.
    if (node_id >= g_node_count || input == nullptr || array == nullptr) {
        uint32_t pos = 0;
        cli_node_get_first_match_cmd(privilege, node_id, input, array, &pos, 0);
        *count = 0;
        return code(status::ok);
    }
    uint32_t pos = 0;
    uint32_t i = 0;
    uint32_t rc = match_from(privilege, node_id, input, n, &array[0], &pos, 0, 0);
    while (rc == code(status::ok)) {
        if (++i == max)
            return code(status::not_possible);
        rc = match_from(privilege, node_id, input, n, &array[i], &pos, 0, pos);
    }
    *count = i;
    return code(status::ok);
}

uint32_t search_candidates(const node_index *index, uint8_t privilege, uint32_t node_id,
                           const cli_cmd_input_info_t *input, uint32_t n, cli_cmd_match_t *array,
                           uint32_t max, uint32_t *count, bool *one_cursor, bool first_only) noexcept {
    if (one_cursor != nullptr)
        *one_cursor = false;
    if (node_id >= g_node_count || input == nullptr || array == nullptr)
        return collect_matches_plain(privilege, node_id, input, n, array, max, count);
    const cli_node_t &node = g_nodes[node_id];
    if (!node.used) {
        *count = 0; // as the iteration: nothing matches in a free node
        return code(status::ok);
    }
    collector c{privilege, array, max, 0, memo_matcher(input, n)};
    char word0[kMaxWord + 1 + kPad];
    std::size_t len0 = 0;
    // A node without an index (no memory, or commands registered after it
    // was built) and an overlong first word take the plain walk.
    if (index == nullptr || index->cmd_count != node.cmds.count)
        return collect_all(node, c, count);
    if (n == 0)
        return collect_no_words(*index, node, c, count);
    if (!lower_word(input->token[0], word0, len0))
        return collect_all(node, c, count);

    // The runs of the keywords that the first word abbreviates: runs are in
    // keyword order, so they are found by a binary search over the runs.
    const index_run *runs_end = index->runs + index->run_count;
    const index_run *first_run =
        std::lower_bound(index->runs, runs_end, word0, [index](const index_run &r, const char *w) {
            return compare(keyword_of(index, index->by_first[r.begin]), w) < 0;
        });
    const abbreviated_runs runs{*index, first_run, runs_end, word0, len0};
    if (index->other_count == 0 && runs.at(first_run) && !runs.at(first_run + 1) &&
        n <= first_run->shared && first_run->unique)
        return collect_shared(*index, node, *first_run, c, count, one_cursor, first_only);
    if (index->cmd_count <= bit_marks::kMax) {
        bit_marks marks(index->cmd_count);
        return collect_marked(runs, node, c, marks, count);
    }
    list_marks marks;
    return collect_marked(runs, node, c, marks, count);
}

uint32_t collect_matches(uint8_t privilege, uint32_t node_id, const cli_cmd_input_info_t *input,
                         uint32_t n, cli_cmd_match_t *array, uint32_t max, uint32_t *count,
                         bool *one_cursor, bool first_only) noexcept {
    return search_candidates(ensure_index(node_id), privilege, node_id, input, n, array, max, count,
                             one_cursor, first_only);
}

} // namespace cli::detail
