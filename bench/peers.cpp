/*
 * Loads the product's registrations into libcli peers and checks that each peer runs the lines it
 * should and refuses the others. The per-command peer takes registrations one at a time, while the
 * shared peer is loaded from a plan that must stay alive until that peer is done. For each
 * registration with a template, the check types a good line and a spoiled one, then reads the
 * process-wide channel log to see which handler ran and with what words. Nothing else may send
 * requests through that channel meanwhile.
 */
#include "peers.hpp"

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "session.hpp"

namespace vxb {

namespace {

// A value just past a range "<lo-hi>": hi + 1, or lo - 1 when hi is the
// largest number, or one that overflows 64 bits.
std::string past_range(const char *text) {
    char *end = nullptr;
    unsigned long long lo = std::strtoull(text + 1, &end, 0), hi = 0;
    if (end != nullptr && *end == '-')
        hi = std::strtoull(end + 1, nullptr, 0);
    if (hi != ~0ULL)
        return std::to_string(hi + 1);
    return lo > 0 ? std::to_string(lo - 1) : "0x10000000000000000";
}

} // namespace

// A record counts as held everywhere when it sits in more than half of the distinct nodes in regs:
// with 10 nodes, 6 give 12 > 10 and pass, while 5 give 10 > 10 and do not. The sets make a record
// registered twice in one node count once. The result runs parallel to regs, index for index.
std::vector<bool> everywhere_rows(const std::vector<registration> &regs) {
    std::set<uint32_t> nodes;
    std::map<uint32_t, std::set<uint32_t>> nodes_of_record;
    for (const auto &r : regs) {
        nodes.insert(r.node);
        nodes_of_record[r.record].insert(r.node);
    }
    std::vector<bool> out;
    out.reserve(regs.size());
    for (const auto &r : regs)
        out.push_back(nodes_of_record[r.record].size() * 2 > nodes.size());
    return out;
}

struct peer_plan *plan_shared(const std::vector<registration> &regs,
                              const std::vector<bool> &everywhere) {
    struct peer_plan *plan = peer_plan_new();
    if (plan == nullptr)
        return nullptr;
    // everywhere is read at the same index as regs, so it must be at least as long and in the same
    // order.
    for (std::size_t i = 0; i < regs.size(); ++i) {
        const cli_cmd_entry_t *e = records()[regs[i].record].entry;
        peer_plan_add(plan, regs[i].node, e->syntax, e->help, everywhere[i] ? 1 : 0);
    }
    peer_plan_end(plan);
    return plan;
}

struct peer *build_peer(peer_model model, const std::vector<registration> &regs,
                        struct peer_plan *plan) {
    // Only the shared model looks at plan; without one it ends here with NULL, which is how a
    // failed plan_shared() shows up in check_peers().
    if (model == PEER_SHARED)
        return plan != nullptr ? peer_load(plan, forward_to_channel, nullptr) : nullptr;
    struct peer *p = peer_begin(forward_to_channel, nullptr);
    if (p == nullptr)
        return nullptr;
    for (const auto &r : regs) {
        const cli_cmd_entry_t *e = records()[r.record].entry;
        peer_register(p, r.node, e->syntax, e->help);
    }
    peer_end(p);
    return p;
}

std::string peer_form(const struct peer *p, const registration &r, const std::string &line) {
    char buf[1024];
    std::size_t n = peer_line(p, records()[r.record].entry->syntax, line.c_str(), buf, sizeof buf);
    return std::string(buf, n);
}

std::string bad_last_value(const cli_cmd_t *cmd, const std::string &line) {
    std::vector<std::string> w = words_of(line);
    const cli_cmd_tag_t *last = nullptr;
    for (uint32_t t = 0; t < cmd->tags.count; ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[t]);
        if (tag->items.count != 0)
            last = tag;
    }
    const auto *item = last != nullptr && !w.empty()
                           ? static_cast<const cli_cmd_tag_item_t *>(last->items.data[0])
                           : nullptr;
    // The type is read only when the tag offers exactly one item, which also keeps a null item
    // from being touched. With a last tag "<1-8>" the line "vlan 2" becomes "vlan 9".
    switch (item != nullptr && last->items.count == 1 ? item->type : 0) {
    case CLI_TAG_RANGE: w.back() = past_range(item->text); break;
    case CLI_TAG_MAC: w.back() = "00:11:22:33:44:5g"; break;
    case CLI_TAG_IPV4: w.back() = "192.0.2.256"; break;
    case CLI_TAG_IPV6: w.back() = "2001:db8::g"; break;
    default: w.push_back("1"); break;
    }
    return join(w);
}

std::string model_line(const registration &r, bool *library_runs) {
    // One tag per piece of the syntax; typed_line() leaves out the tags
    // that have no item.
    const std::vector<std::string> pieces = words_of(records()[r.record].entry->syntax);
    const std::vector<std::string> typed = words_of(typed_line(r.cmd));
    std::vector<std::string> out;
    std::size_t next = 0;
    *library_runs = true;
    // t counts the pieces of the syntax and next the typed words, and next moves only on tags that
    // have items. For the syntax "show Tx_A <1-4>" whose second tag is empty, the typed words are
    // "show 2" and the result is "show Tx_A 2".
    for (uint32_t t = 0; t < r.cmd->tags.count; ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(r.cmd->tags.data[t]);
        if (tag->items.count != 0) {
            if (next < typed.size())
                out.push_back(typed[next++]);
        } else if (t < pieces.size()) {
            out.push_back(pieces[t]);
            *library_runs = false;
        }
    }
    return join(out);
}

peer_check check_peer(struct peer *p, const std::vector<registration> &regs) {
    peer_check c;
    channel_log &log = channel();
    // Stands for no node entered yet, so that the first registration enters its own; after that
    // the mode changes only where the node does.
    uint32_t mode = ~0u;
    auto fail = [&c](const std::string &what) {
        if (c.failures.size() < 5)
            c.failures.push_back(what);
    };
    for (const auto &r : regs) {
        if (r.cmd == nullptr)
            continue;
        // Registrations without a template are left out of total, which check_peers() compares
        // with regs.size(), so one such entry fails the whole check.
        ++c.total;
        if (r.node != mode) {
            mode = r.node;
            peer_enter_mode(p, mode, "node");
        }
        bool library_runs = true;
        const std::string typed = model_line(r, &library_runs);
        c.library_cannot += library_runs ? 0 : 1;
        const std::string good = peer_form(p, r, typed);
        const std::string bad = peer_form(p, r, bad_last_value(r.cmd, typed));
        char buf[1024];
        const std::string want(buf, peer_handler_words(records()[r.record].entry->syntax,
                                                       typed.c_str(), buf, sizeof buf));
        // Cleared before the run, since a line that reaches no handler would otherwise leave the
        // previous registration's name and words to be compared.
        log.keep_name = true;
        log.last_name.clear();
        log.last_words.clear();
        uint64_t before = log.requests;
        peer_output(p, 1, nullptr);
        int rc = peer_run(p, good.c_str());
        const char *text = nullptr;
        peer_output(p, 0, &text);
        std::string took = log.last_name + (log.last_words.empty() ? "" : " " + log.last_words);
        // A result of 0 is not enough: the request counter must rise by exactly one, and the name
        // and words must equal what peer_handler_words() gives for the same typed line.
        if (rc == 0 && log.requests == before + 1 && took == want)
            ++c.ran;
        else
            fail("node " + std::to_string(r.node) + " \"" + good + "\": result " +
                 std::to_string(rc) + ", handler took \"" + took + "\", not \"" + want +
                 "\", printed \"" +
                 printable(text) + "\"");
        // Read again because the good line has moved the counter; a refusal needs both a nonzero
        // result and an unchanged counter.
        before = log.requests;
        rc = peer_run(p, bad.c_str());
        if (rc != 0 && log.requests == before)
            ++c.refused;
        else
            fail("node " + std::to_string(r.node) + " \"" + bad + "\" (bad last value): result " +
                 std::to_string(rc) + ", " + std::to_string(log.requests - before) +
                 " handler runs");
        log.keep_name = false;
    }
    return c;
}

bool check_peers(const std::vector<registration> &regs, std::vector<std::string> &lines) {
    // One plan serves the whole loop and is freed after it, once the peer loaded from it has gone
    // through peer_done().
    struct peer_plan *plan = plan_shared(regs, everywhere_rows(regs));
    bool all = true;
    for (peer_model model : {PEER_PER_COMMAND, PEER_SHARED}) {
        struct peer *p = build_peer(model, regs, plan);
        if (p == nullptr) {
            lines.push_back(std::string("CHECK FAILED: ") + model_name(model) +
                            ": libcli refused the model");
            all = false;
            continue;
        }
        peer_check c = check_peer(p, regs);
        peer_done(p);
        bool ok = c.total == regs.size() && c.ran == c.total && c.refused == c.total;
        all = all && ok;
        lines.push_back(std::string(ok ? "check ok: " : "CHECK FAILED: ") + model_name(model) +
                        ": " + std::to_string(c.ran) + " of " + std::to_string(c.total) +
                        " registrations run their handler once with every word, " +
                        std::to_string(c.refused) + " refuse a bad last value");
        // The count depends on the templates alone and is the same for both models, so the note is
        // added for one of them.
        if (model == PEER_SHARED && c.library_cannot != 0)
            lines.push_back(
                "note: " + std::to_string(c.library_cannot) +
                " registrations have a piece that the library's parser drops (a word of mixed "
                "case, e.g. a field \"Tx_SyncDet0\"): the library runs none of them; the peers "
                "take the piece as a keyword and are checked with it typed as written");
        for (const auto &f : c.failures)
            lines.push_back("  " + f);
    }
    peer_plan_free(plan);
    return all;
}

const char *model_name(peer_model model) {
    return model == PEER_SHARED ? "libcli shared" : "libcli per command";
}

std::string counts_text(const peer_counts &c) {
    std::string s = std::to_string(c.rows) + " rows registered as " + std::to_string(c.commands) +
                    " libcli commands (" + std::to_string(c.callables) + " with a callback) and " +
                    std::to_string(c.optargs) + " optargs";
    if (c.fields != 0)
        s += ", " + std::to_string(c.fields) + " field values choosing " + std::to_string(c.tails) +
             " shared parameter tails";
    s += "; " + std::to_string(c.everywhere) + " rows already held in every mode, " +
         std::to_string(c.duplicates) + " duplicates, " + std::to_string(c.refused) + " refused";
    return s;
}

} // namespace vxb
