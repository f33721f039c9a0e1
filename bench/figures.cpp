#include "figures.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string_view>

namespace vxb {

namespace {

// The rows of the summary: a figure of ours, and the figures of the two
// libcli models it is compared with, if any (per command, shared).
struct row {
    const char *section;
    const char *title;
    // Must not be null, as print turns it into a string unchecked. peer and shared may be null,
    // which leaves their cells blank.
    const char *ours;
    const char *peer;
    const char *shared;
};

constexpr row kRows[] = {
    {"start-up", "whole process of a C host, exec to exit, over an empty program: wall time", "whole.vx.time", "peer.whole.time", "shared.whole.time"},
    {"start-up", "  the same: resident memory at the end over an empty program's", "whole.vx.rss_added", "peer.whole.rss_added", "shared.whole.rss_added"},
    {"start-up", "  the empty program itself: wall time", "whole.empty.time", nullptr, nullptr},
    {"start-up", "  the empty program itself: resident memory at the end", "whole.empty.rss", nullptr, nullptr},
    {"start-up", "in all: loading the library and initialising it, wall time", "load.vx.total.time", "peer.total.time", "shared.total.time"},
    {"start-up", "in all: heap in use afterwards", "load.vx.total.heap", "peer.total.heap", "shared.total.heap"},
    {"start-up", "in all: resident memory added", "load.vx.total.rss_added", "peer.total.rss_added", "shared.total.rss_added"},
    {"start-up", "  loading the library (dlopen, dependencies loaded), wall time", "load.vx.lib.time", "load.libcli.lib.time", "load.libcli.lib.time"},
    {"start-up", "  loading the library: resident memory added", "load.vx.lib.rss_added", "load.libcli.lib.rss_added", "load.libcli.lib.rss_added"},
    {"start-up", "  loading the library: heap", "load.vx.lib.heap", "load.libcli.lib.heap", "load.libcli.lib.heap"},
    {"start-up", "  cli_product_init / libcli registration, wall time", "load.vx.init.time", "peer.reg.time", "shared.reg.time"},
    {"start-up", "  cli_product_init / libcli registration: resident memory added", "load.vx.init.rss_added", "peer.reg.rss_added", "shared.reg.rss_added"},
    {"start-up", "  cli_product_init / libcli registration: heap", "load.vx.init.heap", "peer.reg.heap", "shared.reg.heap"},
    {"start-up", "the same, library loaded with the program: cli_product_init", "startup.time", nullptr, nullptr},
    {"start-up", "  heap in use afterwards (arena + mmapped)", "startup.heap", nullptr, nullptr},
    {"start-up", "  resident memory added", "startup.rss_added", nullptr, nullptr},
    {"start-up", "  peak resident memory of the process (VmHWM)", "startup.peak_rss", "peer.reg.peak_rss", "shared.reg.peak_rss"},
    {"start-up", "loading the dependencies first (those a C host loads for the library)", "load.vx.deps.time", "load.libcli.deps.time", "load.libcli.deps.time"},
    {"start-up", "parse floor: split and copy every string, wall time", "floor.time", nullptr, nullptr},
    {"start-up", "parse floor: heap in use afterwards", "floor.heap", nullptr, nullptr},
    {"keys, l3_cls", "Enter, longest set line", "key.enter_set", "peer.run_set", "shared.run_set"},
    {"keys, l3_cls", "Enter, get line", "key.enter_get", "peer.run_get", "shared.run_get"},
    {"keys, l3_cls", "Enter, abbreviated set line", "key.enter_abbrev", nullptr, nullptr},
    {"keys, l3_cls", "Enter, unknown word", "key.enter_unknown", "peer.run_unknown", "shared.run_unknown"},
    {"keys, l3_cls", "? after a register keyword", "key.help_keyword", nullptr, nullptr},
    {"keys, l3_cls", "? after the keyword and the device (field list)", "key.help_fields", nullptr, nullptr},
    {"keys, l3_cls", "Tab on a partial keyword", "key.tab_partial", nullptr, nullptr},
    {"keys, l3_cls", "? on the empty line (over 1,023 candidates)", "key.help_empty", nullptr, nullptr},
    {"keys, l3_cls", "  the same with the help of large nodes on (the whole listing)", "key.help_empty_listing", nullptr, nullptr},
    {"keys, config", "Enter, show error 1 (node 2)", "key.enter_node2", nullptr, nullptr},
    {"typing", "bytes written per key at the end of a line, fewest", "typing.bytes_min", nullptr, nullptr},
    {"typing", "bytes written per key at the end of a line, most", "typing.bytes_max", nullptr, nullptr},
    {"typing", "writes per key at the end of a line, most", "typing.writes_max", nullptr, nullptr},
    {"writes", "writes per editing key anywhere in the line, history recall included, most", "writes.edit_max", nullptr, nullptr},
    {"writes", "writes per Enter (a command without output)", "writes.enter", nullptr, nullptr},
    {"writes", "? and Tab listings: writes per started 4 KB, most", "writes.listing_per_4k", nullptr, nullptr},
    {"commands", "1,000 in a node: registering them (cli_install_cmd), wall time", "scale.1000.reg.time", "scale_libcli.1000.reg.time", nullptr},
    {"commands", "1,000: registering them, heap", "scale.1000.reg.heap", "scale_libcli.1000.reg.heap", nullptr},
    {"commands", "1,000: the first line (builds the index), wall time", "scale.1000.first.time", nullptr, nullptr},
    {"commands", "1,000: Enter on a set line / libcli cli_run_command", "scale.1000.enter", "scale_libcli.1000.enter", nullptr},
    {"commands", "1,000: ? after a command's keywords", "scale.1000.help", nullptr, nullptr},
    {"commands", "1,000: Tab on a partial keyword (10 candidates)", "scale.1000.tab", nullptr, nullptr},
    {"commands", "20,000 in a node: registering them (cli_install_cmd), wall time", "scale.20000.reg.time", "scale_libcli.20000.reg.time", nullptr},
    {"commands", "20,000: registering them, heap", "scale.20000.reg.heap", "scale_libcli.20000.reg.heap", nullptr},
    {"commands", "20,000: the first line (builds the index), wall time", "scale.20000.first.time", nullptr, nullptr},
    {"commands", "20,000: Enter on a set line / libcli cli_run_command", "scale.20000.enter", "scale_libcli.20000.enter", nullptr},
    {"commands", "20,000: ? after a command's keywords", "scale.20000.help", nullptr, nullptr},
    {"commands", "20,000: Tab on a partial keyword (10 candidates)", "scale.20000.tab", nullptr, nullptr},
    {"commands", "100,000 in a node: registering them (cli_install_cmd), wall time", "scale.100000.reg.time", "scale_libcli.100000.reg.time", nullptr},
    {"commands", "100,000: registering them, heap", "scale.100000.reg.heap", "scale_libcli.100000.reg.heap", nullptr},
    {"commands", "100,000: the first line (builds the index), wall time", "scale.100000.first.time", nullptr, nullptr},
    {"commands", "100,000: Enter on a set line / libcli cli_run_command", "scale.100000.enter", "scale_libcli.100000.enter", nullptr},
    {"commands", "100,000: ? after a command's keywords", "scale.100000.help", nullptr, nullptr},
    {"commands", "100,000: Tab on a partial keyword (10 candidates)", "scale.100000.tab", nullptr, nullptr},
    {"telnet", "round trip of the longest set line (loopback)", "telnet.round_trip", nullptr, nullptr},
    {"telnet", "  the same, client acknowledging at once (TCP_QUICKACK)", "telnet.round_trip_quick_ack", nullptr, nullptr},
    {"telnet", "resident memory per idle session", "telnet.rss_per_session", nullptr, nullptr},
    {"telnet", "heap per idle session", "telnet.heap_per_session", nullptr, nullptr},
    {"ssh", "TCP connect to the first prompt, login by key", "ssh.connect_key", nullptr, nullptr},
    {"ssh", "TCP connect to the first prompt, login by password", "ssh.connect_password", nullptr, nullptr},
    {"ssh", "round trip of the longest set line (loopback)", "ssh.round_trip", nullptr, nullptr},
    {"ssh", "resident memory per idle session", "ssh.rss_per_session", nullptr, nullptr},
    {"ssh", "heap per idle session", "ssh.heap_per_session", nullptr, nullptr},
};

// A target: our figure over the better (smaller) of the two libcli
// figures, over one of ours, or alone (den nullptr).
struct target {
    const char *title;
    const char *num;
    const char *den;  // or the per-command libcli figure, with den_shared
    const char *den_shared;
    // Upper bound for num divided by the smaller denominator, or for num itself when den is null.
    double limit;
    bool exact; // the ratio must equal the limit
};

constexpr target kTargets[] = {
    {"whole-process start-up of a C host <= 0.3x libcli's (better model)", "whole.vx.time", "peer.whole.time", "shared.whole.time", 0.3, false},
    {"whole-process resident memory over an empty process <= 0.5x libcli's", "whole.vx.rss_added", "peer.whole.rss_added", "shared.whole.rss_added", 0.5, false},
    {"start-up (loading and initialisation) <= 0.1x the better libcli model", "load.vx.total.time", "peer.total.time", "shared.total.time", 0.1, false},
    {"heap after start-up <= 0.1x the better libcli model", "load.vx.total.heap", "peer.total.heap", "shared.total.heap", 0.1, false},
    {"resident memory added by start-up <= 0.5x the better libcli model", "load.vx.total.rss_added", "peer.total.rss_added", "shared.total.rss_added", 0.5, false},
    {"Enter, longest set line <= 0.25x the better libcli cli_run_command", "key.enter_set", "peer.run_set", "shared.run_set", 0.25, false},
    {"? after a register keyword <= 1x our Enter there", "key.help_keyword", "key.enter_set", nullptr, 1.0, false},
    {"Tab on a partial keyword <= 1x our Enter there", "key.tab_partial", "key.enter_set", nullptr, 1.0, false},
    {"? on the empty line <= 1x our Enter there", "key.help_empty", "key.enter_set", nullptr, 1.0, false},
    {"Enter at 100,000 commands in a node <= 2x at 1,000", "scale.100000.enter", "scale.1000.enter", nullptr, 2.0, false},
    {"? at 100,000 commands in a node <= 2x at 1,000", "scale.100000.help", "scale.1000.help", nullptr, 2.0, false},
    {"Tab at 100,000 commands in a node <= 2x at 1,000", "scale.100000.tab", "scale.1000.tab", nullptr, 2.0, false},
    {"SSH Enter round trip <= 1.2x telnet's", "ssh.round_trip", "telnet.round_trip", nullptr, 1.2, false},
    {"SSH resident memory per idle session <= 1.5x telnet's", "ssh.rss_per_session", "telnet.rss_per_session", nullptr, 1.5, false},
    {"every key 1 write: typing at the end of a line", "typing.writes_max", nullptr, nullptr, 1.0, true},
    {"every key 1 write: editing anywhere, history recall", "writes.edit_max", nullptr, nullptr, 1.0, true},
    {"? and Tab listings: at most 1 write per 4 KB", "writes.listing_per_4k", nullptr, nullptr, 1.0, false},
};

std::string format(double v, unit u) {
    char buf[64];
    // Every enumerator needs a case here, since nothing else fills buf.
    switch (u) {
    case unit::nanoseconds:
        if (v < 1e3)
            std::snprintf(buf, sizeof buf, "%.0f ns", v);
        else if (v < 1e6)
            std::snprintf(buf, sizeof buf, "%.2f us", v / 1e3);
        else if (v < 1e9)
            std::snprintf(buf, sizeof buf, "%.2f ms", v / 1e6);
        else
            std::snprintf(buf, sizeof buf, "%.2f s", v / 1e9);
        break;
    case unit::bytes:
        // Differences in memory can be negative, so the size of the number picks the unit: -2048
        // prints as "-2.0 KiB".
        if (std::fabs(v) < 1024)
            std::snprintf(buf, sizeof buf, "%.0f B", v);
        else if (std::fabs(v) < 1024 * 1024)
            std::snprintf(buf, sizeof buf, "%.1f KiB", v / 1024);
        else
            std::snprintf(buf, sizeof buf, "%.2f MiB", v / (1024 * 1024));
        break;
    // Three significant digits: 1 prints as "1", 0.98765 as "0.988" and 1234 as "1.23e+03".
    case unit::count: std::snprintf(buf, sizeof buf, "%.3g", v); break;
    }
    return buf;
}

// Small ratios keep two decimals, larger ones get one: 0.083 becomes "0.08" and 12.34 becomes
// "12.3".
std::string ratio_text(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, r < 10 ? "%.2f" : "%.1f", r);
    return buf;
}

// Works in two passes: the first finds the widest cell of each column, the second pads and prints.
// The first row is taken as the header and gets a rule of dashes below it, which markdown needs to
// recognise a table.
void print_table(std::FILE *f, bool markdown, const std::vector<std::vector<std::string>> &rows) {
    std::vector<std::size_t> width;
    for (const auto &r : rows)
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (width.size() <= i)
                width.push_back(0);
            // Widths count bytes, so columns line up as long as the cells are ASCII.
            width[i] = std::max(width[i], r[i].size());
        }
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const auto &r = rows[n];
        std::string line = markdown ? "|" : "";
        for (std::size_t i = 0; i < r.size(); ++i) {
            std::string c = r[i];
            // This can only pad, never cut, because width holds the maximum over all rows.
            c.resize(width[i], ' ');
            line += markdown ? " " + c + " |" : (i > 0 ? "  " : "") + c;
        }
        // Blank cells at the end would leave trailing spaces in plain text. Markdown lines end in
        // a bar and keep their padding.
        while (!markdown && !line.empty() && line.back() == ' ')
            line.pop_back();
        std::fprintf(f, "%s\n", line.c_str());
        if (n == 0) {
            std::string rule = markdown ? "|" : "";
            for (std::size_t i = 0; i < r.size(); ++i)
                rule += markdown ? " " + std::string(width[i], '-') + " |"
                                 : (i > 0 ? "  " : "") + std::string(width[i], '-');
            std::fprintf(f, "%s\n", rule.c_str());
        }
    }
}

} // namespace

// One shared object, created on the first call, so that separate measurements add to the same
// summary.
figures &results() {
    static figures all;
    return all;
}

// The last call for an id wins: a value replaces an earlier "unavailable", and the reverse holds
// for unavailable().
void figures::set(const std::string &id, double value, unit u) {
    entries_[id] = {value, u, true, {}};
}

void figures::unavailable(const std::string &id, const std::string &why) {
    // The zero is a filler. get() returns nothing while present is false, so it never enters a
    // ratio.
    entries_[id] = {0, unit::count, false, why};
}

// Overwrites figures already measured under the prefix as well. The table holds no "turn." ids, so
// those have to be marked one by one with unavailable().
void figures::unavailable_all(const std::string &prefix, const std::string &why) {
    for (const row &r : kRows)
        for (const char *id : {r.ours, r.peer, r.shared})
            if (id != nullptr && std::string_view(id).substr(0, prefix.size()) == prefix)
                unavailable(id, why);
}

// An unknown id and an unavailable one look the same here; cell() is what tells them apart.
std::optional<double> figures::get(const std::string &id) const {
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.present)
        return std::nullopt;
    return it->second.value;
}

void figures::note(const std::string &text) { notes_.push_back(text); }
void figures::condition(const std::string &text) { conditions_.push_back(text); }

std::optional<double> figures::better(const std::string &a, const std::string &b) const {
    auto x = get(a), y = get(b);
    if (x && y)
        return std::min(*x, *y);
    // With one figure present that one is the answer, and with neither the result is empty.
    return x ? x : y;
}

std::string figures::ratio_cell(const std::string &num, const std::string &den,
                                const std::string &den_shared) const {
    auto a = get(num);
    auto b = better(den, den_shared);
    // The cell stays blank when a side is missing or the denominator is zero, which also avoids
    // the division.
    return a && b && *b != 0 ? ratio_text(*a / *b) : "";
}

// "-" means nothing was recorded under the id, "n/a" that it was recorded as unavailable; the
// reason then appears in the list at the end of print.
std::string figures::cell(const std::string &id) const {
    auto it = entries_.find(id);
    if (it == entries_.end())
        return "-";
    if (!it->second.present)
        return "n/a";
    return format(it->second.value, it->second.u);
}

void figures::print(std::FILE *f, bool markdown) const {
    const char *h = markdown ? "#### " : "== ";
    std::fprintf(f, "\n%svx-cli-bench summary%s\n", h, markdown ? "" : " ==");
    std::fprintf(f, "%smachine: %s\n", markdown ? "- " : "", machine_description().c_str());
    for (const auto &c : conditions_)
        std::fprintf(f, "%s%s\n", markdown ? "- " : "", c.c_str());
    std::fprintf(f, "\n");

    // Key figures come twice: alone (hot caches) and in turn.  "better":
    // the smaller of the two libcli figures.
    std::vector<std::vector<std::string>> table{
        {"section", "figure", "vx-cli", "libcli per command", "libcli shared", "vx-cli / better",
         "in turn: vx-cli", "per command", "shared", "vx-cli / better"}};
    // Null becomes an empty id even with a prefix, so a missing peer does not turn into a bare
    // "turn.". Otherwise "turn." and "key.enter_set" give "turn.key.enter_set".
    auto id = [](const char *prefix, const char *s) {
        return s != nullptr ? std::string(prefix) + s : std::string();
    };
    auto opt_cell = [this](const std::string &s) { return s.empty() ? std::string() : cell(s); };
    for (const row &r : kRows) {
        std::vector<std::string> line{r.section,
                                      r.title,
                                      cell(r.ours),
                                      opt_cell(id("", r.peer)),
                                      opt_cell(id("", r.shared)),
                                      ratio_cell(r.ours, id("", r.peer), id("", r.shared))};
        // Any entry for our figure opens the four right-hand cells, an unavailable one included,
        // which then shows "n/a".
        if (entries_.count(id("turn.", r.ours)) != 0) {
            line.push_back(cell(id("turn.", r.ours)));
            line.push_back(opt_cell(id("turn.", r.peer)));
            line.push_back(opt_cell(id("turn.", r.shared)));
            line.push_back(ratio_cell(id("turn.", r.ours), id("turn.", r.peer),
                                      id("turn.", r.shared)));
        }
        // Rows without a second measurement have six cells; this fills them up to the ten of the
        // header.
        line.resize(10);
        table.push_back(line);
    }
    print_table(f, markdown, table);

    std::fprintf(f, "\n%stargets (as measured in this run; reported, not asserted)%s\n\n", h,
                 markdown ? "" : " ==");
    std::vector<std::vector<std::string>> checks{
        {"target", "limit", "measured", "result", "in turn", "result"}};
    for (const target &t : kTargets) {
        // An exact limit is a plain count such as "1", the others are factors such as "0.10x".
        std::vector<std::string> line{
            t.title, t.exact ? format(t.limit, unit::count) : ratio_text(t.limit) + "x"};
        // Appends two cells to line, measured and result, on every path, which keeps the columns
        // in step. Capturing by reference lets it be called once for each prefix.
        auto verdict = [&](const char *prefix) {
            auto a = get(id(prefix, t.num));
            // Without a denominator the figure is divided by 1, so the ratio is the figure itself.
            // A null den_shared becomes an empty id, and better() then falls back on den.
            std::optional<double> b = t.den ? better(id(prefix, t.den), id(prefix, t.den_shared))
                                            : std::optional<double>(1.0);
            if (!a || !b || *b == 0) {
                line.insert(line.end(), {"n/a", "n/a"});
                return;
            }
            double r = *a / *b;
            // Compares the unrounded ratio, so 0.104 against a limit of 0.1 prints "0.10x" and
            // still fails. Equality is dependable for small whole numbers, which a double holds
            // exactly.
            bool pass = t.exact ? r == t.limit : r <= t.limit;
            char margin[64];
            // With a limit of 0.1, a ratio of 0.08 reads "met, 20% under" and one of 0.25 reads
            // "NOT MET, 2.5x the limit".
            if (t.exact)
                std::snprintf(margin, sizeof margin, "%s", pass ? "met" : "NOT MET");
            else if (pass)
                std::snprintf(margin, sizeof margin, "met, %.0f%% under", 100 * (1 - r / t.limit));
            else
                std::snprintf(margin, sizeof margin, "NOT MET, %.1fx the limit", r / t.limit);
            line.insert(line.end(),
                        {t.exact ? format(r, unit::count) : ratio_text(r) + "x", margin});
        };
        // The plain figures go first because the header puts their two columns before the in-turn
        // ones.
        verdict("");
        if (entries_.count(id("turn.", t.num)) != 0)
            verdict("turn.");
        // Fills the in-turn cells with blanks when there was no second measurement.
        line.resize(6);
        checks.push_back(line);
    }
    print_table(f, markdown, checks);

    if (!notes_.empty()) {
        std::fprintf(f, "\n%snotes%s\n", h, markdown ? "" : " ==");
        for (const auto &n : notes_)
            std::fprintf(f, "%s%s\n", markdown ? "- " : "  ", n.c_str());
    }
    bool any_missing = false;
    // Goes through all entries rather than kRows, so unavailable ids that have no row are listed
    // too, sorted by id.
    for (const auto &[id, e] : entries_)
        if (!e.present) {
            // The heading waits for the first missing figure, so a complete run prints no empty
            // section.
            if (!any_missing)
                std::fprintf(f, "\n%snot measured%s\n", h, markdown ? "" : " ==");
            any_missing = true;
            std::fprintf(f, "%s%s: %s\n", markdown ? "- " : "  ", id.c_str(), e.why.c_str());
        }
}

std::string machine_description() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    bool hypervisor = false;
    while (std::getline(cpuinfo, line)) {
        // The file repeats this line for each CPU and the first one is kept. On machines whose
        // kernel prints no such line the text stays "unknown CPU".
        if (line.rfind("model name", 0) == 0 && model == "unknown CPU")
            model = line.substr(line.find(':') + 2);
        // The leading space makes the flag match from the start of a word. Without a "flags" line
        // the answer is "no hypervisor flag", which does not prove that the machine is physical.
        if (line.rfind("flags", 0) == 0 && line.find(" hypervisor") != std::string::npos)
            hypervisor = true;
    }
    // Zeroed first, so the names are empty strings if uname fails.
    utsname u{};
    uname(&u);
    std::ostringstream out;
    out << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs online, " << model << ", "
        << (hypervisor ? "virtual machine (hypervisor flag set)" : "no hypervisor flag") << ", "
        << u.sysname << ' ' << u.release << ' ' << u.machine;
    return out.str();
}

} // namespace vxb
