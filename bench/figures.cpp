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

// The rows of the summary: a figure of ours, and the peer's figure it is
// compared with, if any.
struct row {
    const char *section;
    const char *title;
    const char *ours;
    const char *peer;
};

constexpr row kRows[] = {
    {"start-up", "cli_product_init / libcli registration, wall time", "startup.time", "peer.reg.time"},
    {"start-up", "heap in use afterwards (arena + mmapped)", "startup.heap", "peer.reg.heap"},
    {"start-up", "  of which mmapped blocks", "startup.heap_mmap", "peer.reg.heap_mmap"},
    {"start-up", "peak resident memory of the process (VmHWM)", "startup.peak_rss", "peer.reg.peak_rss"},
    {"start-up", "resident memory added by start-up", "startup.rss_added", "peer.reg.rss_added"},
    {"start-up", "parse floor: split and copy every string, wall time", "floor.time", nullptr},
    {"start-up", "parse floor: heap in use afterwards", "floor.heap", nullptr},
    {"keys, l3_cls", "Enter, longest set line", "key.enter_set", "peer.run_set"},
    {"keys, l3_cls", "Enter, get line", "key.enter_get", "peer.run_get"},
    {"keys, l3_cls", "Enter, abbreviated set line", "key.enter_abbrev", nullptr},
    {"keys, l3_cls", "Enter, unknown word", "key.enter_unknown", "peer.run_unknown"},
    {"keys, l3_cls", "? after a register keyword", "key.help_keyword", nullptr},
    {"keys, l3_cls", "? after the keyword and the device (field list)", "key.help_fields", nullptr},
    {"keys, l3_cls", "Tab on a partial keyword", "key.tab_partial", nullptr},
    {"keys, l3_cls", "? on the empty line (over 1,023 candidates)", "key.help_empty", nullptr},
    {"keys, config", "Enter, show error 1 (node 2)", "key.enter_node2", nullptr},
    {"typing", "bytes written per key at the end of a line, fewest", "typing.bytes_min", nullptr},
    {"typing", "bytes written per key at the end of a line, most", "typing.bytes_max", nullptr},
    {"typing", "writes per key at the end of a line, most", "typing.writes_max", nullptr},
    {"telnet", "round trip of the longest set line (loopback)", "telnet.round_trip", nullptr},
    {"telnet", "  the same, client acknowledging at once (TCP_QUICKACK)", "telnet.round_trip_quick_ack", nullptr},
    {"telnet", "resident memory per idle session", "telnet.rss_per_session", nullptr},
    {"telnet", "heap per idle session", "telnet.heap_per_session", nullptr},
    {"ssh", "TCP connect to the first prompt, login by key", "ssh.connect_key", nullptr},
    {"ssh", "TCP connect to the first prompt, login by password", "ssh.connect_password", nullptr},
    {"ssh", "round trip of the longest set line (loopback)", "ssh.round_trip", nullptr},
    {"ssh", "resident memory per idle session", "ssh.rss_per_session", nullptr},
    {"ssh", "heap per idle session", "ssh.heap_per_session", nullptr},
};

struct target {
    const char *title;
    const char *num;
    const char *den;
    double limit;
    bool exact; // the ratio must equal the limit
};

constexpr target kTargets[] = {
    {"start-up time <= 0.5x libcli registration", "startup.time", "peer.reg.time", 0.5, false},
    {"start-up heap <= 1x libcli's", "startup.heap", "peer.reg.heap", 1.0, false},
    {"Enter, longest set line <= 0.5x libcli cli_run_command", "key.enter_set", "peer.run_set", 0.5, false},
    {"Enter, get line <= 0.5x libcli cli_run_command", "key.enter_get", "peer.run_get", 0.5, false},
    {"Enter, unknown word <= 0.5x libcli cli_run_command", "key.enter_unknown", "peer.run_unknown", 0.5, false},
    {"? after a register keyword <= 1x our Enter there", "key.help_keyword", "key.enter_set", 1.0, false},
    {"Tab on a partial keyword <= 1x our Enter there", "key.tab_partial", "key.enter_set", 1.0, false},
    {"? on the empty line <= 1x our Enter there", "key.help_empty", "key.enter_set", 1.0, false},
    {"start-up time <= 20x the parse floor", "startup.time", "floor.time", 20.0, false},
    {"typing at the end of a line: 1 byte per key (fewest)", "typing.bytes_min", nullptr, 1.0, true},
    {"typing at the end of a line: 1 byte per key (most)", "typing.bytes_max", nullptr, 1.0, true},
};

std::string format(double v, unit u) {
    char buf[64];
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
        if (std::fabs(v) < 1024)
            std::snprintf(buf, sizeof buf, "%.0f B", v);
        else if (std::fabs(v) < 1024 * 1024)
            std::snprintf(buf, sizeof buf, "%.1f KiB", v / 1024);
        else
            std::snprintf(buf, sizeof buf, "%.2f MiB", v / (1024 * 1024));
        break;
    case unit::count: std::snprintf(buf, sizeof buf, "%.3g", v); break;
    }
    return buf;
}

std::string ratio_text(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, r < 10 ? "%.2f" : "%.1f", r);
    return buf;
}

void print_table(std::FILE *f, bool markdown, const std::vector<std::vector<std::string>> &rows) {
    std::vector<std::size_t> width;
    for (const auto &r : rows)
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (width.size() <= i)
                width.push_back(0);
            width[i] = std::max(width[i], r[i].size());
        }
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const auto &r = rows[n];
        std::string line = markdown ? "|" : "";
        for (std::size_t i = 0; i < r.size(); ++i) {
            std::string c = r[i];
            c.resize(width[i], ' ');
            line += markdown ? " " + c + " |" : (i > 0 ? "  " : "") + c;
        }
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

figures &results() {
    static figures all;
    return all;
}

void figures::set(const std::string &id, double value, unit u) {
    entries_[id] = {value, u, true, {}};
}

void figures::unavailable(const std::string &id, const std::string &why) {
    entries_[id] = {0, unit::count, false, why};
}

void figures::unavailable_all(const std::string &prefix, const std::string &why) {
    for (const row &r : kRows)
        for (const char *id : {r.ours, r.peer})
            if (id != nullptr && std::string_view(id).substr(0, prefix.size()) == prefix)
                unavailable(id, why);
}

std::optional<double> figures::get(const std::string &id) const {
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.present)
        return std::nullopt;
    return it->second.value;
}

void figures::note(const std::string &text) { notes_.push_back(text); }
void figures::condition(const std::string &text) { conditions_.push_back(text); }

std::string figures::ratio_cell(const std::string &num, const char *den) const {
    auto a = get(num);
    auto b = den != nullptr ? get(den) : std::nullopt;
    return a && b && *b != 0 ? ratio_text(*a / *b) : "";
}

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

    // Key figures come twice: alone (hot caches) and in turn.
    std::vector<std::vector<std::string>> table{{"section", "figure", "vx-cli", "libcli 1.10",
                                                 "vx-cli / libcli", "in turn: vx-cli", "libcli",
                                                 "vx-cli / libcli"}};
    for (const row &r : kRows) {
        std::vector<std::string> line{r.section, r.title, cell(r.ours), r.peer ? cell(r.peer) : "",
                                      ratio_cell(r.ours, r.peer)};
        const std::string turn_ours = std::string("turn.") + r.ours;
        const std::string turn_peer = r.peer ? std::string("turn.") + r.peer : std::string();
        if (entries_.count(turn_ours) != 0) {
            line.push_back(cell(turn_ours));
            line.push_back(r.peer ? cell(turn_peer) : "");
            line.push_back(r.peer ? ratio_cell(turn_ours, turn_peer) : "");
        }
        line.resize(8);
        table.push_back(line);
    }
    print_table(f, markdown, table);

    std::fprintf(f, "\n%stargets (as measured in this run; reported, not asserted)%s\n\n", h,
                 markdown ? "" : " ==");
    std::vector<std::vector<std::string>> checks{
        {"target", "limit", "measured", "result", "in turn", "result"}};
    for (const target &t : kTargets) {
        std::vector<std::string> line{
            t.title, t.exact ? format(t.limit, unit::count) : ratio_text(t.limit) + "x"};
        auto verdict = [&](const std::string &num, const std::string &den) {
            auto a = get(num);
            std::optional<double> b = t.den ? get(den) : std::optional<double>(1.0);
            if (!a || !b || *b == 0) {
                line.insert(line.end(), {"n/a", "n/a"});
                return;
            }
            double r = *a / *b;
            bool pass = t.exact ? r == t.limit : r <= t.limit;
            char margin[64];
            if (t.exact)
                std::snprintf(margin, sizeof margin, "%s", pass ? "PASS" : "MISS");
            else if (pass)
                std::snprintf(margin, sizeof margin, "PASS, %.0f%% under", 100 * (1 - r / t.limit));
            else
                std::snprintf(margin, sizeof margin, "MISS, %.0f%% over", 100 * (r / t.limit - 1));
            line.insert(line.end(),
                        {t.exact ? format(r, unit::count) : ratio_text(r) + "x", margin});
        };
        verdict(t.num, t.den ? t.den : "");
        const std::string turn_num = std::string("turn.") + t.num;
        if (entries_.count(turn_num) != 0)
            verdict(turn_num, t.den ? std::string("turn.") + t.den : "");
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
    for (const auto &[id, e] : entries_)
        if (!e.present) {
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
        if (line.rfind("model name", 0) == 0 && model == "unknown CPU")
            model = line.substr(line.find(':') + 2);
        if (line.rfind("flags", 0) == 0 && line.find(" hypervisor") != std::string::npos)
            hypervisor = true;
    }
    utsname u{};
    uname(&u);
    std::ostringstream out;
    out << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs online, " << model << ", "
        << (hypervisor ? "virtual machine (hypervisor flag set)" : "no hypervisor flag") << ", "
        << u.sysname << ' ' << u.release << ' ' << u.machine;
    return out.str();
}

} // namespace vxb
