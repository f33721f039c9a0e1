// Keys on the largest node (l3_cls, node 25) and, for contrast, on the
// config node, through real sessions on memory streams; libcli's
// cli_run_command() of the same lines; the bytes that typing writes.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "children.hpp"
#include "figures.hpp"
#include "session.hpp"
#include "steps.hpp"
#if VX_BENCH_HAVE_PEER
#include "peers.hpp"
#endif

namespace vxb {

namespace {

constexpr uint32_t kLargestNode = 25;
const std::vector<std::pair<uint32_t, std::string>> kPathLargest = {
    {2, "config"}, {8, "-aal"}, {kLargestNode, "-l3_cls"}};
const std::vector<std::pair<uint32_t, std::string>> kPathConfig = {{2, "config"}};

std::unique_ptr<driver> g_largest, g_config;

std::string handler_of(const registration &r) {
    std::string name = records()[r.record].name;
    return name.substr(0, name.size() - 4); // without "_cmd"
}

// Runs Enter once and tells whether the command reached the channel
// under the handler's name without an error message.
bool runs_command(driver &d, const std::string &line, const std::string &handler,
                  std::string *out = nullptr) {
    channel_log &log = channel();
    log.keep_name = true;
    log.last_name.clear();
    uint64_t before = log.requests;
    std::string text = d.press_and_keep(line, 13);
    log.keep_name = false;
    if (out != nullptr)
        *out = text;
    return log.requests == before + 1 && log.last_name == handler &&
           text.find('!') == std::string::npos;
}

// Shortens every keyword of the line to its shortest prefix with which
// Enter still runs the same command.
std::string abbreviate(driver &d, const registration &r, const std::string &line) {
    std::vector<std::string> w = words_of(line);
    const std::string handler = handler_of(r);
    for (uint32_t t = 0; t < r.cmd->tags.count && t < w.size(); ++t) {
        auto *tag = static_cast<const cli_cmd_tag_t *>(r.cmd->tags.data[t]);
        if (tag->is_keyword == 0)
            continue;
        const std::string full = w[t];
        for (std::size_t n = 1; n < full.size(); ++n) {
            w[t] = full.substr(0, n);
            if (runs_command(d, join(w), handler))
                break;
            w[t] = full;
        }
    }
    return join(w);
}

// One measurement of a figure: the nanoseconds of one key's handling or
// of one cli_run_command().
struct timed_case {
    std::string id;
    std::function<uint64_t()> once;
};
std::vector<timed_case> g_cases;

void add_key_case(const char *id, driver *d, const std::string &typed, int key) {
    g_cases.push_back({id, [d, typed, key] { return d->press(typed, key); }});
}

// The node's candidates for a line (the library's own collection), as a
// hint of the work behind "?" and Tab; -1 past the collection's limit.
long candidates(uint32_t node, const std::string &line) {
    cli_cmd_input_info_t *input = cli_cmd_input_info_new(line.c_str());
    if (input == nullptr)
        return -1;
    std::vector<cli_cmd_match_t> array(CLI_MATCH_MAX);
    uint32_t count = 0;
    uint32_t rc = cli_shell_get_match_cmds(4, node, input, array.data(), &count);
    cli_cmd_input_info_delete(input);
    return rc == 0 ? static_cast<long>(count) : -1;
}

void check(const char *what, bool ok, const std::string &detail) {
    results().note(std::string(ok ? "check ok: " : "CHECK FAILED: ") + what +
                   (ok ? "" : " (" + detail + ")"));
}

#if VX_BENCH_HAVE_PEER
// Both peers hold the product; their cli_run_command() of the same lines,
// as each model takes them, become figures "<prefix>.run_*".
void prepare_peers(const std::vector<registration> &regs, const registration &set,
                   const registration &get, const std::string &set_line,
                   const std::string &get_line, const std::string &unknown_line) {
    // Kept with the peers for the process.
    struct peer_plan *plan = plan_shared(regs, everywhere_rows(regs));
    const std::pair<peer_model, std::string> models[] = {{PEER_PER_COMMAND, "peer"},
                                                         {PEER_SHARED, "shared"}};
    for (const auto &[model, prefix] : models) {
        struct peer *p = build_peer(model, regs, plan);
        if (p == nullptr) {
            results().unavailable_all(prefix + ".run_", "libcli refused the model");
            continue;
        }
        peer_enter_mode(p, kLargestNode, "l3_cls");
        struct peer_case {
            std::string id;
            std::string line;
            bool ok;
        };
        const peer_case cases[] = {{prefix + ".run_set", peer_form(p, set, set_line), true},
                                   {prefix + ".run_get", peer_form(p, get, get_line), true},
                                   {prefix + ".run_unknown", unknown_line, false}};
        for (const auto &c : cases) {
            uint64_t before = channel().requests;
            peer_output(p, 1, nullptr);
            int rc = peer_run(p, c.line.c_str());
            const char *text = nullptr;
            peer_output(p, 0, &text);
            bool ran = rc == 0 && channel().requests == before + 1;
            check((c.id + " runs as expected").c_str(), ran == c.ok,
                  "cli_run_command gave " + std::to_string(rc) + ", printed \"" + printable(text) +
                      "\"");
            results().note("line of " + c.id + ": \"" + c.line + "\"");
            std::string line = c.line;
            g_cases.push_back({c.id, [p, line] {
                                   uint64_t t0 = now_ns();
                                   benchmark::DoNotOptimize(peer_run(p, line.c_str()));
                                   return now_ns() - t0;
                               }});
        }
    }
}
#endif

} // namespace

void prepare_keys(const std::vector<registration> &regs) {
    const registration *set = longest_command(regs, kLargestNode, "_set_cmd");
    const registration *get = longest_command(regs, kLargestNode, "_get_cmd");
    if (set == nullptr || get == nullptr) {
        results().note("CHECK FAILED: node 25 has no set or get command; no key figures");
        return;
    }
    g_largest = std::make_unique<driver>(kPathLargest);
    g_config = std::make_unique<driver>(kPathConfig);
    if (g_largest->shell() == nullptr || g_config->shell() == nullptr) {
        results().note("CHECK FAILED: no shell could be made; no key figures");
        return;
    }
    driver &d = *g_largest;
    check("the session is in l3_cls",
          std::string(d.prompt()) == "Valdrex(config-aal-l3_cls)#", d.prompt());

    const std::string set_line = typed_line(set->cmd);
    const std::string get_line = typed_line(get->cmd);
    const std::string abbrev_line = abbreviate(d, *set, set_line);
    const std::vector<std::string> w = words_of(set_line);
    const std::string keyword = w.at(0);
    const std::string partial = keyword.substr(0, (keyword.size() + 1) / 2);
    const std::string unknown_line = "frobnicate 1";

    results().note("node 25 holds " +
                   std::to_string(cli_node_get_by_id(kLargestNode)->cmds.count) + " commands");
    results().note("longest set line: \"" + set_line + "\" (" + records()[set->record].name + ")");
    results().note("get line: \"" + get_line + "\" (" + records()[get->record].name + ")");
    results().note("abbreviated line: \"" + abbrev_line + "\"");
    results().note("unknown line: \"" + unknown_line + "\"; Tab after \"" + partial +
                   "\"; ? after \"" + keyword + " \" and \"" + keyword + " " + w.at(1) + " \"");
    results().note("candidates in node 25: " + std::to_string(candidates(kLargestNode, set_line)) +
                   " for the set line, " + std::to_string(candidates(kLargestNode, keyword + " ")) +
                   " for \"" + keyword + " \", " +
                   std::to_string(candidates(kLargestNode, keyword + " " + w.at(1) + " ")) +
                   " for \"" + keyword + " " + w.at(1) + " \", " +
                   std::to_string(candidates(kLargestNode, partial)) + " for \"" + partial +
                   "\", " + std::to_string(candidates(kLargestNode, "")) +
                   " for the empty line (-1: over the limit)");

    std::string out;
    check("Enter on the longest set line runs it", runs_command(d, set_line, handler_of(*set), &out),
          printable(out));
    check("Enter on the get line runs it", runs_command(d, get_line, handler_of(*get), &out),
          printable(out));
    check("Enter on the abbreviated line runs the set command",
          abbrev_line != set_line && runs_command(d, abbrev_line, handler_of(*set), &out),
          printable(out));
    out = d.press_and_keep(unknown_line, 13);
    check("Enter on the unknown word says Command not found",
          out.find("Command not found") != std::string::npos, printable(out));
    out = d.press_and_keep(keyword + " ", 63);
    check("? after the keyword lists the device <0-0xf>", out.find("<0-0xf>") != std::string::npos,
          printable(out));
    out = d.press_and_keep(keyword + " " + w.at(1) + " ", 63);
    check("? after the keyword and the device lists the set line's field",
          w.size() > 2 && out.find(w.at(2)) != std::string::npos, printable(out));
    out = d.press_and_keep(partial, 9);
    check("Tab completes the partial keyword", out.find(keyword) != std::string::npos,
          printable(out));
    out = d.press_and_keep("", 63);
    check("? on the empty line takes the over-1,023-candidates path (Command not found)",
          out.find("Command not found") != std::string::npos, printable(out));
    out = g_config->press_and_keep("show error 1", 13);
    check("Enter on show error 1 in node 2 runs it", out.find('!') == std::string::npos,
          printable(out));

    add_key_case("key.enter_set", &d, set_line, 13);
    add_key_case("key.enter_get", &d, get_line, 13);
    add_key_case("key.enter_abbrev", &d, abbrev_line, 13);
    add_key_case("key.enter_unknown", &d, unknown_line, 13);
    add_key_case("key.help_keyword", &d, keyword + " ", 63);
    add_key_case("key.help_fields", &d, keyword + " " + w.at(1) + " ", 63);
    add_key_case("key.tab_partial", &d, partial, 9);
    add_key_case("key.help_empty", &d, "", 63);
    // The same with the help of large nodes on: the listing of every command.
    g_cases.push_back({"key.help_empty_listing", [p = &d] {
                           cli_shell_large_help_enable(1);
                           const uint64_t ns = p->press("", 63);
                           cli_shell_large_help_enable(0);
                           return ns;
                       }});
    add_key_case("key.enter_node2", g_config.get(), "show error 1", 13);

#if VX_BENCH_HAVE_PEER
    prepare_peers(regs, *set, *get, set_line, get_line, unknown_line);
#else
    results().unavailable_all("peer.run_", "built without libcli (install libcli-dev)");
    results().unavailable_all("shared.run_", "built without libcli (install libcli-dev)");
#endif
}

void register_key_benchmarks() {
    // No figure (the sessions could not be set up): nothing to run.
    if (g_cases.empty())
        return;
    // Every figure in a loop of its own: hot caches, the usual figures.
    for (const timed_case &c : g_cases)
        benchmark::RegisterBenchmark(c.id.c_str(),
                                     [&c](benchmark::State &st) {
                                         for (auto _ : st)
                                             st.SetIterationTime(static_cast<double>(c.once()) *
                                                                 1e-9);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    // Every figure once per iteration, in a new random order each time: the
    // caches are colder, and a slow spell of the machine falls on all
    // figures alike, so that their ratios hold where absolute times wander.
    benchmark::RegisterBenchmark(kInTurn, [](benchmark::State &st) {
        std::vector<double> sum(g_cases.size(), 0);
        std::vector<std::size_t> order(g_cases.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        uint64_t seed = 0x9e3779b97f4a7c15ULL;
        for (auto _ : st) {
            for (std::size_t i = order.size(); i > 1; --i) {
                seed ^= seed << 13;
                seed ^= seed >> 7;
                seed ^= seed << 17;
                std::swap(order[i - 1], order[seed % i]);
            }
            uint64_t total = 0;
            for (std::size_t i : order) {
                uint64_t ns = g_cases[i].once();
                sum[i] += static_cast<double>(ns);
                total += ns;
            }
            st.SetIterationTime(static_cast<double>(total) * 1e-9);
        }
        for (std::size_t i = 0; i < g_cases.size(); ++i)
            st.counters[g_cases[i].id] =
                benchmark::Counter(sum[i] * 1e-9, benchmark::Counter::kAvgIterations);
    })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

namespace {

// The bytes and writes that reached the stream in answer to each key of a
// script: a key's answer is what was written between the read of its first
// byte and the read of the next key's first byte.
struct key_answer {
    std::string key;
    uint64_t bytes = 0, writes = 0;
};

std::vector<key_answer> answers(driver &d, const std::vector<std::string> &keys) {
    std::string script;
    std::vector<std::size_t> starts;
    for (const auto &k : keys) {
        starts.push_back(script.size());
        script += k;
    }
    std::vector<std::pair<uint64_t, uint64_t>> at_read;
    d.in().before_read = [&]() { at_read.emplace_back(d.out().bytes(), d.out().writes()); };
    // The Ctrl-C after the script ends the line; its read closes the last key.
    d.press(script, 3);
    d.in().before_read = nullptr;
    // Enter ends the read without a read after it: its answer ends here.
    at_read.emplace_back(d.out().bytes(), d.out().writes());
    std::vector<key_answer> out;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::size_t from = starts[k], to = k + 1 < keys.size() ? starts[k + 1] : script.size();
        if (to >= at_read.size())
            break;
        out.push_back({keys[k], at_read[to].first - at_read[from].first,
                       at_read[to].second - at_read[from].second});
    }
    return out;
}

std::string key_name(const std::string &k) {
    static const std::pair<const char *, const char *> names[] = {
        {"\x1b[A", "Up"},       {"\x1b[B", "Down"},  {"\x1b[C", "Right"},   {"\x1b[D", "Left"},
        {"\x01", "Ctrl-A"},     {"\x04", "Ctrl-D"},  {"\x05", "Ctrl-E"},    {"\x0b", "Ctrl-K"},
        {"\x0c", "Ctrl-L"},     {"\x15", "Ctrl-U"},  {"\x19", "Ctrl-Y"},    {"\x7f", "Backspace"},
        {"\x08", "Ctrl-H"},     {"\r", "Enter"},     {"?", "?"},            {"\t", "Tab"}};
    for (const auto &[bytes, name] : names)
        if (k == bytes)
            return name;
    return "\"" + k + "\"";
}

// Writes per key: every editing key at the start, in the middle and at the
// end of the longest set line, history recall, Enter, and the "?" and Tab
// listings against the 4 KB pieces of their output.
void measure_writes(driver &d, const std::string &line) {
    const std::string up = "\x1b[A", down = "\x1b[B", right = "\x1b[C", left = "\x1b[D";
    // Enter of a line puts it into the history for the recall below.
    std::vector<key_answer> enter = answers(d, {line, "\r"});
    if (enter.size() == 2)
        results().set("writes.enter", static_cast<double>(enter[1].writes), unit::count);
    std::vector<std::string> keys{line, "\x01"}; // typed, then Ctrl-A: the start
    const std::size_t first = keys.size();
    for (const std::string &k : {std::string("x"), std::string("\x7f"), right, right, right,
                                 std::string("y"), left, std::string("\x7f"), std::string("\x04"),
                                 std::string("\x0b"), std::string("\x19"), std::string("\x05"),
                                 std::string("z"), std::string("\x7f"), left, std::string("\x15"),
                                 std::string("\x19"), std::string("\x0c"), up, down, up,
                                 std::string("w"), std::string("\x01"), std::string("v")})
        keys.push_back(k);
    std::vector<key_answer> got = answers(d, keys);
    if (got.size() != keys.size()) {
        results().unavailable("writes.edit_max", "the editor stopped reading early");
    } else {
        uint64_t most = 0;
        std::map<std::string, uint64_t> over_one; // key: most writes
        for (std::size_t k = first; k < got.size(); ++k) {
            most = std::max(most, got[k].writes);
            if (got[k].writes > 1) {
                uint64_t &n = over_one[key_name(got[k].key)];
                n = std::max(n, got[k].writes);
            }
        }
        std::string listed;
        for (const auto &[name, n] : over_one)
            listed += (listed.empty() ? "" : ", ") + name + " " + std::to_string(n);
        results().set("writes.edit_max", static_cast<double>(most), unit::count);
        results().note("writes per key: " + std::to_string(got.size() - first) +
                       " editing keys at the start, middle and end of the line (insert, "
                       "Backspace, Ctrl-D, arrows, Ctrl-A/E/K/Y/U/L, history Up/Down); "
                       "more than one write: " + (listed.empty() ? "none" : listed));
    }
    // Listings: "?" and Tab after the keyword and the device (the fields,
    // some 7 KB), "?" after the keyword (one row), Tab on the partial
    // keyword, "?" on the empty line (a report, and the whole listing with
    // the help of large nodes on).
    const std::vector<std::string> w = words_of(line);
    if (w.size() < 2)
        return;
    const std::string fields = w[0] + " " + w[1] + " ";
    const std::pair<std::string, std::string> cases[] = {
        {fields, "?"},      {fields, "\t"}, {w[0] + " ", "?"},
        {w[0].substr(0, (w[0].size() + 1) / 2), "\t"}, {"", "?"}};
    double worst_ratio = 0;
    std::string listed;
    for (std::size_t at = 0; at <= std::size(cases); ++at) {
        const bool large = at == std::size(cases);
        const auto &[typed, key] = cases[large ? std::size(cases) - 1 : at];
        cli_shell_large_help_enable(large ? 1 : 0);
        std::vector<key_answer> l = answers(d, {typed, key});
        cli_shell_large_help_enable(0);
        if (l.size() != 2)
            continue;
        const uint64_t pieces = std::max<uint64_t>(1, (l[1].bytes + 4095) / 4096);
        worst_ratio = std::max(worst_ratio, static_cast<double>(l[1].writes) /
                                                static_cast<double>(pieces));
        listed += (listed.empty() ? "" : "; ") + key_name(key) + " after \"" + typed + "\"" +
                  (large ? " (help of large nodes on)" : "") + ": " +
                  std::to_string(l[1].bytes) + " bytes in " + std::to_string(l[1].writes) +
                  " writes";
    }
    results().set("writes.listing_per_4k", worst_ratio, unit::count);
    results().note("listings: " + listed);
}

} // namespace

void measure_typing(const std::vector<registration> &regs) {
    const registration *set = longest_command(regs, kLargestNode, "_set_cmd");
    if (set == nullptr || g_largest == nullptr || g_largest->shell() == nullptr)
        return;
    driver &d = *g_largest;
    const std::string line = typed_line(set->cmd);
    // Before each byte is read, the editor has answered the key before it.
    std::vector<std::pair<uint64_t, uint64_t>> at_read;
    d.in().before_read = [&]() {
        at_read.emplace_back(d.out().bytes(), d.out().writes());
    };
    d.press(line, 3); // Ctrl-C ends the line
    d.in().before_read = nullptr;
    if (at_read.size() < line.size() + 1) {
        results().unavailable("typing.bytes_min", "the editor stopped reading early");
        return;
    }
    uint64_t fewest = ~0ULL, most = 0, most_writes = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
        uint64_t bytes = at_read[k + 1].first - at_read[k].first;
        uint64_t writes = at_read[k + 1].second - at_read[k].second;
        fewest = std::min(fewest, bytes);
        most = std::max(most, bytes);
        most_writes = std::max(most_writes, writes);
    }
    results().set("typing.bytes_min", static_cast<double>(fewest), unit::count);
    results().set("typing.bytes_max", static_cast<double>(most), unit::count);
    results().set("typing.writes_max", static_cast<double>(most_writes), unit::count);
    results().note("typing: " + std::to_string(line.size()) +
                   " keys of the longest set line typed at the end of the line");
    measure_writes(d, line);
}

} // namespace vxb
