/*
 * Turns the library's node table into a list of node and record index pairs, and builds lines to
 * type from the templates. The index refers to one fixed table of records, so the list can cross
 * to another process as plain text, where template pointers would mean nothing. Entries read back
 * there carry a null template, and the choice of a node's longest command skips them. Sample lines
 * take one word from each template position that has an item.
 */
#include "product.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace vxb {

namespace {

// Each use yields one table element with its own trailing comma, so uses follow each other without
// separators. The stringized name is what longest_command() compares with its suffix.
#define VX_BENCH_RECORD(name) {&name, #name},
const record kRecords[] = {
    // The records of the public headers.
    VX_BENCH_RECORD(cli_cmd_enter_enable)
    VX_BENCH_RECORD(cli_cmd_enter_config)
    VX_BENCH_RECORD(cli_cmd_error_info)
    VX_BENCH_RECORD(cli_cmd_ssh_debug)
    VX_BENCH_RECORD(cli_cmd_node_exit)
    VX_BENCH_RECORD(cli_cmd_node_end)
    VX_BENCH_RECORD(cli_cmd_history)
    VX_BENCH_RECORD(cli_cmd_list)
    VX_BENCH_RECORD(cli_cmd_cli_logout)
    VX_BENCH_RECORD(cli_cmd_user_add)
    VX_BENCH_RECORD(cli_cmd_user_del)
    VX_BENCH_RECORD(cli_cmd_user_modify)
    VX_BENCH_RECORD(cli_cmd_user_debug)
    VX_BENCH_RECORD(enter_aal_node_cmd)
    VX_BENCH_RECORD(register_user_read_cmd)
    VX_BENCH_RECORD(register_user_write_cmd)
    VX_BENCH_RECORD(register_user_field_cmd)
    VX_BENCH_RECORD(register_kern_read_cmd)
    VX_BENCH_RECORD(register_kern_write_cmd)
    // The catalogue's records (module entries and register commands).
#include "bench_records.inc"
};
#undef VX_BENCH_RECORD

// The template's text as the library prints it, to tell apart records
// that share a handler.
std::string dump(const cli_cmd_t *cmd) {
    char *s = cli_cmd_dump_str(cmd);
    std::string out = s != nullptr ? s : "";
    cli_strfree(s);
    return out;
}

} // namespace

const std::vector<record> &records() {
    static const std::vector<record> all(std::begin(kRecords), std::end(kRecords));
    return all;
}

// Matches each template by its handler address. A handler that belongs to one record settles it;
// when several records share the handler, the printed text of the templates decides. unmatched is
// written without a test, so it must point to a counter.
std::vector<registration> read_product_configuration(uint32_t *unmatched) {
    const auto &recs = records();
    std::unordered_multimap<std::uintptr_t, uint32_t> by_handler;
    for (uint32_t i = 0; i < recs.size(); ++i)
        by_handler.emplace(reinterpret_cast<std::uintptr_t>(recs[i].entry->handler), i);
    std::map<uint32_t, std::string> record_dumps; // only for shared handlers

    std::vector<registration> out;
    *unmatched = 0;
    for (uint32_t id = 0;; ++id) {
        cli_node_t *node = cli_node_get_by_id(id);
        // The first id without a node ends the walk, while an unused slot is only skipped.
        if (node == nullptr)
            break;
        if (node->used == 0)
            continue;
        for (uint32_t i = 0; i < node->cmds.count; ++i) {
            auto *cmd = static_cast<const cli_cmd_t *>(node->cmds.data[i]);
            auto [first, last] =
                by_handler.equal_range(reinterpret_cast<std::uintptr_t>(cmd->handler));
            int64_t found = -1;
            if (first != last && std::next(first) == last) {
                found = first->second;
            } else if (first != last) {
                std::string mine = dump(cmd);
                for (auto it = first; it != last && found < 0; ++it) {
                    // A record's dump is made on first need and kept by index, so its template is
                    // built at most once per call, however many nodes hold it.
                    auto d = record_dumps.find(it->second);
                    if (d == record_dumps.end()) {
                        const cli_cmd_entry_t *e = recs[it->second].entry;
                        // Never freed: the library has no way to, and this
                        // runs once, outside every measurement.
                        cli_cmd_t *t = cli_cmd_new(1, e->handler, e->syntax, e->help);
                        d = record_dumps.emplace(it->second, t != nullptr ? dump(t) : "").first;
                    }
                    if (d->second == mine)
                        found = it->second;
                }
            }
            if (found < 0)
                ++*unmatched;
            else
                out.push_back({id, static_cast<uint32_t>(found), cmd});
        }
    }
    return out;
}

std::string registrations_text(const std::vector<registration> &regs) {
    std::string text;
    for (const auto &r : regs)
        text += std::to_string(r.node) + ' ' + std::to_string(r.record) + '\n';
    return text;
}

int registrations_to_memfd(const std::vector<registration> &regs) {
    // The flag closes this descriptor at exec, but a copy made with dup2() does not carry it.
    // Writing leaves the file offset at the end, which does not matter to registrations_from_fd(),
    // as it reads by position.
    int fd = memfd_create("vx-bench-product", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string text = registrations_text(regs);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<registration> registrations_from_fd(int fd) {
    // Every child reads the same open file from its start.
    std::string text;
    char buf[65536];
    off_t at = 0;
    ssize_t n;
    // pread() takes its position from at and leaves alone the offset that all descriptors of one
    // open file share.
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    std::vector<registration> out;
    std::stringstream in(text);
    uint32_t node, rec;
    // A pair whose index lies outside records() is dropped, so that later lookups by index stay in
    // bounds.
    while (in >> node >> rec)
        if (rec < records().size())
            out.push_back({node, rec, nullptr});
    return out;
}

namespace {

// Base 0 accepts hexadecimal bounds, and the answer is decimal: "<1-4094>" gives 2, "<0x10-0x1f>"
// gives 17 and "<3-3>" gives 3.
std::string range_value(const char *text) {
    // "<lo-hi>": the lowest value above lo, or lo itself.
    unsigned long long lo = 0, hi = 0;
    char *end = nullptr;
    lo = std::strtoull(text + 1, &end, 0);
    if (end != nullptr && *end == '-')
        hi = std::strtoull(end + 1, nullptr, 0);
    return std::to_string(lo < hi ? lo + 1 : lo);
}

} // namespace

std::string typed_line(const cli_cmd_t *cmd) {
    std::string line;
    for (uint32_t t = 0; t < cmd->tags.count; ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[t]);
        // model_line() relies on this rule: a tag without items adds no word, and each other tag
        // adds one, taken from its first item.
        if (tag->items.count == 0)
            continue;
        auto *item = static_cast<const cli_cmd_tag_item_t *>(tag->items.data[0]);
        if (!line.empty())
            line += ' ';
        switch (item->type) {
        case CLI_TAG_KEYWORD: line += item->text; break;
        case CLI_TAG_RANGE: line += range_value(item->text); break;
        case CLI_TAG_MAC: line += "00:11:22:33:44:55"; break;
        case CLI_TAG_IPV4: line += "192.0.2.1"; break;
        case CLI_TAG_IPV6: line += "2001:db8::1"; break;
        default: line += "word"; break;
        }
    }
    return line;
}

std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string join(const std::vector<std::string> &words) {
    std::string out;
    for (const auto &s : words)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

std::string printable(std::string s) {
    // The cast keeps bytes from 128 up out of the test where char is signed, so that UTF-8 text is
    // not turned into dots.
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 32)
            c = '.';
    return s.size() > 160 ? s.substr(0, 160) + "..." : s;
}

// Returns a pointer into regs, valid while the vector is unchanged. More tags win first: 5 tags
// with a syntax of 40 characters beat 4 tags with 90. Only equal tag counts compare the length,
// and a full tie keeps the earlier entry.
const registration *longest_command(const std::vector<registration> &regs, uint32_t node,
                                    const char *suffix) {
    const registration *best = nullptr;
    std::size_t best_pos = 0, best_len = 0;
    const std::string_view want(suffix);
    for (const auto &r : regs) {
        if (r.node != node || r.cmd == nullptr)
            continue;
        std::string_view name(records()[r.record].name);
        // The size test comes first, or the subtraction would wrap for a name shorter than the
        // suffix.
        if (name.size() < want.size() || name.substr(name.size() - want.size()) != want)
            continue;
        std::size_t pos = r.cmd->tags.count;
        std::size_t len = std::strlen(records()[r.record].entry->syntax);
        if (best == nullptr || pos > best_pos || (pos == best_pos && len > best_len)) {
            best = &r;
            best_pos = pos;
            best_len = len;
        }
    }
    return best;
}

} // namespace vxb
