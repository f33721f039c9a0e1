// Building the candidate index of a node.
//
// The index lists, for every keyword of the commands' first positions, the
// commands that have it, sorted by keyword (runs of one keyword); long runs
// get a second table at a later keyword position.  The generator builds
// the same layout for the pre-built nodes (tools/catalogue_prebuilt.py),
// and the product tables test compares the two.  An index is built by
// ensure_index() before a node's candidates are searched, never during the
// search.
#include "core/node_index_build.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/alloc.hpp"
#include "core/atomic_field.hpp"
#include "core/match.hpp"
#include "core/node.hpp"
#include "core/vector_view.hpp"
#include "vx-cli/cli_node.h"

namespace cli::detail {

namespace {

constexpr uint32_t kSecondTableMin = 16;
constexpr uint32_t kSecondPositionMax = 8;
constexpr std::size_t kPad = kKeywordPad;

std::mutex build_mutex;

const cli_cmd_t *cmd_at(const cli_node_t &node, uint32_t i) noexcept { return cmds_of(node)[i]; }

const cli_cmd_tag_t *tag_at(const cli_cmd_t *cmd, uint32_t p) noexcept { return tags_of(cmd)[p]; }

// An entry while the index is built: the keyword is still the item's text.
struct raw_entry {
    uint32_t cmd;
    const char *keyword;
};

bool raw_less(const raw_entry &a, const raw_entry &b) noexcept {
    int c = std::strcmp(a.keyword, b.keyword);
    return c != 0 ? c < 0 : a.cmd < b.cmd;
}

// Appends an entry for every keyword of the command's position.
uint32_t add_entries(raw_entry *out, uint32_t n, uint32_t cmd, const cli_cmd_tag_t *tag) noexcept {
    for (const cli_cmd_tag_item_t *item : items_of(tag))
        out[n++] = {cmd, item->text};
    return n;
}

uint32_t keyword_count(const cli_cmd_tag_t *tag) noexcept { return tag->items.count; }

// The first position after 0 where every command of the run has keywords.
uint32_t second_position(const cli_node_t &node, const raw_entry *begin, const raw_entry *end) noexcept {
    for (uint32_t p = 1; p <= kSecondPositionMax; ++p) {
        bool all = true;
        for (const raw_entry *e = begin; e != end && all; ++e) {
            const cli_cmd_t *cmd = cmd_at(node, e->cmd);
            all = cmd->tags.count > p && keywords_only(tag_at(cmd, p));
        }
        if (all)
            return p;
    }
    return 0;
}

uint32_t shared_positions(const cli_node_t &node, const raw_entry *begin, const raw_entry *end) noexcept {
    const cli_cmd_t *first = cmd_at(node, begin->cmd);
    uint32_t shared = first->tags.count;
    for (const raw_entry *e = begin + 1; e != end && shared > 0; ++e) {
        const cli_cmd_t *cmd = cmd_at(node, e->cmd);
        uint32_t k = 0;
        while (k < shared && k < cmd->tags.count && cmd->tags.data[k] == first->tags.data[k])
            ++k;
        shared = k;
    }
    return shared;
}

void free_index(const node_index *index) noexcept {
    if (index == nullptr)
        return;
    std::free(const_cast<char *>(index->keywords));
    std::free(const_cast<index_entry *>(index->by_first));
    std::free(const_cast<index_member *>(index->members));
    std::free(const_cast<uint32_t *>(index->others));
    std::free(const_cast<index_run *>(index->runs));
    std::free(const_cast<index_entry *>(index->seconds));
    std::free(const_cast<node_index *>(index));
}

// The keyword text of an index: every keyword once where equal ones are
// next to each other (as in a sorted table).
struct keyword_text {
    char *data = nullptr;
    std::size_t len = 0;
    std::size_t cap = 0;
    const char *last = nullptr;
    uint32_t last_offset = 0;

    // Room for the keywords and the zero bytes after them (see kPad).
    bool reserve(std::size_t bytes) noexcept {
        data = static_cast<char *>(mem_calloc(bytes + 1 + kPad, 1));
        cap = bytes + 1 + kPad;
        return data != nullptr;
    }

    // The offset of the keyword, appended unless it equals the last one.
    uint32_t add(const char *keyword) noexcept {
        if (last != nullptr && std::strcmp(last, keyword) == 0)
            return last_offset;
        const std::size_t n = std::strlen(keyword) + 1;
        std::memcpy(data + len, keyword, n);
        last = keyword;
        last_offset = static_cast<uint32_t>(len);
        len += n;
        return last_offset;
    }
};

// The entries with their keywords moved into the text.
index_entry *final_entries(const raw_entry *raw, uint32_t count, keyword_text &text) noexcept {
    auto *out = static_cast<index_entry *>(mem_malloc((count + 1) * sizeof(index_entry)));
    if (out == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = {raw[i].cmd, text.add(raw[i].keyword)};
    return out;
}

// Everything but the keyword text and the final entries, while building.
struct index_parts {
    raw_entry *first = nullptr;
    raw_entry *second = nullptr;
    index_run *runs = nullptr;
    uint32_t *others = nullptr;
    index_member *members = nullptr;

    ~index_parts() {
        std::free(first);
        std::free(second);
        std::free(runs);
        std::free(others);
        std::free(members);
    }
};

// A new index with its first-position entries (sorted), the commands
// without one, the visible counts and the members; nullptr without memory.
node_index *fill_first(const cli_node_t &node, index_parts &parts) noexcept {
    const uint32_t n = node.cmds.count;
    uint32_t keywords = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const cli_cmd_t *cmd = cmd_at(node, i);
        if (cmd->tags.count > 0 && keywords_only(tag_at(cmd, 0)))
            keywords += keyword_count(tag_at(cmd, 0));
    }
    parts.first = static_cast<raw_entry *>(mem_malloc((keywords + 1) * sizeof(raw_entry)));
    parts.others = static_cast<uint32_t *>(mem_malloc((n + 1) * sizeof(uint32_t)));
    parts.members = static_cast<index_member *>(mem_malloc((keywords + 1) * sizeof(index_member)));
    auto *fresh = static_cast<node_index *>(mem_calloc(1, sizeof(node_index)));
    if (parts.first == nullptr || parts.others == nullptr || parts.members == nullptr || fresh == nullptr) {
        std::free(fresh);
        return nullptr;
    }
    node_index &index = *fresh;
    index.cmd_count = n;
    for (uint32_t i = 0; i < n; ++i) {
        const cli_cmd_t *cmd = cmd_at(node, i);
        if (cmd->tags.count > 0 && keywords_only(tag_at(cmd, 0)))
            index.first_count = add_entries(parts.first, index.first_count, i, tag_at(cmd, 0));
        else
            parts.others[index.other_count++] = i;
    }
    std::sort(parts.first, parts.first + index.first_count, raw_less);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t p = cmd_at(node, i)->privilege;
        index.max_privilege = std::max(index.max_privilege, p);
        for (uint32_t v = p; v < kIndexPrivileges; ++v)
            index.visible[v]++;
    }
    for (uint32_t k = 0; k < index.first_count; ++k) {
        const cli_cmd_t *cmd = cmd_at(node, parts.first[k].cmd);
        parts.members[k] = {cmd->tags.count, cmd->privilege};
    }
    return fresh;
}

// Runs of one keyword, with the size of a second table where they are
// long; the bytes of the first-position keywords are added to text_bytes.
// The number of second-table entries, or false without memory.
bool fill_runs(const cli_node_t &node, index_parts &parts, node_index &index, std::size_t &text_bytes,
               uint32_t &seconds) noexcept {
    uint32_t runs = 0;
    for (uint32_t i = 0; i < index.first_count; ++i) {
        text_bytes += std::strlen(parts.first[i].keyword) + 1;
        if (i == 0 || std::strcmp(parts.first[i].keyword, parts.first[i - 1].keyword) != 0)
            ++runs;
    }
    parts.runs = static_cast<index_run *>(mem_calloc(runs + 1, sizeof(index_run)));
    if (parts.runs == nullptr)
        return false;
    seconds = 0;
    for (uint32_t i = 0; i < index.first_count;) {
        uint32_t j = i + 1;
        while (j < index.first_count && std::strcmp(parts.first[j].keyword, parts.first[i].keyword) == 0)
            ++j;
        index_run &r = parts.runs[index.run_count++];
        r.begin = i;
        r.end = j;
        r.shared = shared_positions(node, parts.first + i, parts.first + j);
        r.unique = true;
        for (uint32_t k = i + 1; k < j; ++k)
            if (parts.first[k].cmd == parts.first[k - 1].cmd)
                r.unique = false;
        if (j - i >= kSecondTableMin) {
            r.position = second_position(node, parts.first + i, parts.first + j);
            for (uint32_t k = i; r.position != 0 && k < j; ++k)
                r.second_count += keyword_count(tag_at(cmd_at(node, parts.first[k].cmd), r.position));
            seconds += r.second_count;
        }
        i = j;
    }
    return true;
}

// The runs' second tables, each sorted; their keywords' bytes are added to
// text_bytes.  False without memory.
bool fill_seconds(const cli_node_t &node, index_parts &parts, const node_index &index,
                  uint32_t seconds, std::size_t &text_bytes) noexcept {
    parts.second = static_cast<raw_entry *>(mem_malloc((seconds + 1) * sizeof(raw_entry)));
    if (parts.second == nullptr)
        return false;
    uint32_t filled = 0;
    for (uint32_t r = 0; r < index.run_count; ++r) {
        index_run &rn = parts.runs[r];
        if (rn.position == 0)
            continue;
        rn.second = filled;
        for (uint32_t k = rn.begin; k < rn.end; ++k)
            filled = add_entries(parts.second, filled, parts.first[k].cmd,
                                 tag_at(cmd_at(node, parts.first[k].cmd), rn.position));
        std::sort(parts.second + rn.second, parts.second + filled, raw_less);
        for (uint32_t k = rn.second; k < filled; ++k)
            text_bytes += std::strlen(parts.second[k].keyword) + 1;
    }
    return true;
}

// The keyword text and the final entries, and the parts handed over to the
// index; false without memory (the parts are then still the caller's).
bool finish_index(index_parts &parts, node_index &index, uint32_t seconds,
                  std::size_t text_bytes) noexcept {
    keyword_text text;
    if (!text.reserve(text_bytes))
        return false;
    index_entry *by_first = final_entries(parts.first, index.first_count, text);
    index_entry *second = final_entries(parts.second, seconds, text);
    if (by_first == nullptr || second == nullptr) {
        std::free(by_first);
        std::free(second);
        std::free(text.data);
        return false;
    }
    index.keywords = text.data;
    index.by_first = by_first;
    index.seconds = second;
    index.members = parts.members;
    index.others = parts.others;
    index.runs = parts.runs;
    parts.members = nullptr;
    parts.others = nullptr;
    parts.runs = nullptr;
    return true;
}

node_index *build_index(const cli_node_t &node) noexcept {
    index_parts parts;
    node_index *index = fill_first(node, parts);
    if (index == nullptr)
        return nullptr;
    std::size_t text_bytes = 0;
    uint32_t seconds = 0;
    if (!fill_runs(node, parts, *index, text_bytes, seconds) ||
        !fill_seconds(node, parts, *index, seconds, text_bytes) ||
        !finish_index(parts, *index, seconds, text_bytes)) {
        std::free(index);
        return nullptr;
    }
    return index;
}

// The index of the node, built when there is none or commands were
// registered since.  Published with release order; readers that see it see
// it whole.
const node_index *index_of(uint32_t node_id, const cli_node_t &node) noexcept {
    node_extra &extra = g_node_extras[node_id];
    const node_index *index = load_acquire(extra.index);
    if (index != nullptr && index->cmd_count == node.cmds.count)
        return index;
    std::lock_guard<std::mutex> lock(build_mutex);
    index = load_acquire(extra.index);
    if (index != nullptr && index->cmd_count == node.cmds.count)
        return index;
    node_index *fresh = build_index(node);
    if (fresh != nullptr) {
        fresh->replaced = index;
        store_release(extra.index, static_cast<const node_index *>(fresh));
    }
    return fresh;
}

} // namespace

const node_index *ensure_index(uint32_t node_id) noexcept {
    const cli_node_t *node = used_node(node_id);
    return node != nullptr ? index_of(node_id, *node) : nullptr;
}

void build_all_node_indexes() noexcept {
    for (uint32_t id = 0; id < g_node_count; ++id)
        if (g_nodes[id].used)
            index_of(id, g_nodes[id]);
}

const node_index *build_node_index(uint32_t node_id) noexcept {
    return node_id < g_node_count && g_nodes[node_id].used ? build_index(g_nodes[node_id]) : nullptr;
}

void free_node_index(const node_index *index) noexcept { free_index(index); }

} // namespace cli::detail
