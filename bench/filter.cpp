// The output filters through the chip simulator: "show if_id_key 0 0" in
// l3_cls prints the 151 fields of l3_cls_if_id_key and a header (152
// lines, about 6 KB).  Each round runs the unfiltered line and every
// filtered one once, in turn; the figures are the medians of the Enter
// key's handling, output included.  The target: a show filtered by text
// (the expressions without special characters, searched for directly)
// costs no more than 1.5x the unfiltered one; a real regular expression is
// shown beside it, with one near the expansion budget and one refused.
#include "filter.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "figures.hpp"
#include "session.hpp"
#include "simulator.hpp"
#include "vx-cli/cli.h"

namespace vxb {

namespace {

constexpr double kTarget = 1.5;

struct variant {
    const char *id;
    const char *label;
    std::string line;
    std::vector<uint64_t> ns;
    bool held = true; // held to the target
};

double median(std::vector<uint64_t> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : static_cast<double>(v[v.size() / 2]);
}

} // namespace

void measure_filters(bool quick) {
    figures &res = results();
    vx_host::Simulator sim;
    cli_cmd_ioctl_channel_set(vx_host::Simulator::channel, &sim);
    cli_shell_filter_enable(1);
    {
        driver d({{2, "config"}, {8, "-aal"}, {25, "-l3_cls"}});
        const std::string show = "show if_id_key 0 0";
        std::vector<variant> variants = {
            {"filter.show_plain", "unfiltered", show, {}},
            {"filter.show_include", "| include ip_fragment", show + " | include ip_fragment", {}},
            {"filter.show_exclude_count", "| exclude msk | count", show + " | exclude msk | count", {}},
            {"filter.show_begin", "| begin -i VLAN", show + " | begin -i VLAN", {}},
            // A real regular expression (glibc's regexec on every line), shown
            // beside the target rather than held to it.
            {"filter.show_regex", "| include ^l3|_v[a-z]+_1 (not held)",
             show + " | include ^l3|_v[a-z]+_1 ", {}, false},
            // Near the line's expansion budget (899 of 1024 instructions),
            // and a nested repetition beyond it, refused before anything is
            // compiled: both bounded, neither held to the target.
            {"filter.show_large_regex", "| include ((i|p)_[a-z]{1,20}){1,20} (not held)",
             show + " | include ((i|p)_[a-z]{1,20}){1,20}", {}, false},
            {"filter.show_refused_regex", "| include (((a{1,255}){1,255}){1,255}){1,255} (not held)",
             show + " | include (((a{1,255}){1,255}){1,255}){1,255}", {}, false},
        };
        // The answers, once: every line of the register, and the filters'
        // share of it.
        const std::string all = d.press_and_keep(show, 13);
        const std::string counted = d.press_and_keep(show + " | count", 13);
        const int rounds = quick ? 21 : 301;
        for (int i = 0; i < 10; ++i)
            for (variant &v : variants)
                d.press(v.line, 13);
        for (int i = 0; i < rounds; ++i)
            for (variant &v : variants)
                v.ns.push_back(d.press(v.line, 13));
        const double plain = median(variants[0].ns);
        std::string note = "filters, l3_cls through the chip simulator: \"" + show + "\" (" +
                           std::to_string(all.size()) + " bytes; \"| count\" says \"" +
                           counted.substr(counted.find("Count:"), counted.find('\r', counted.find("Count:")) -
                                                                        counted.find("Count:")) +
                           "\"), median of " + std::to_string(rounds) + " rounds:";
        double worst = 0;
        for (const variant &v : variants) {
            const double ns = median(v.ns);
            res.set(v.id, ns, unit::nanoseconds);
            char cell[96];
            if (&v == &variants[0]) {
                std::snprintf(cell, sizeof cell, " %s %.1f us;", v.label, ns / 1000.0);
            } else {
                std::snprintf(cell, sizeof cell, " %s %.1f us (%.2fx);", v.label, ns / 1000.0,
                              plain > 0 ? ns / plain : 0.0);
                if (v.held)
                    worst = std::max(worst, plain > 0 ? ns / plain : 0.0);
            }
            note += cell;
        }
        char verdict[96];
        std::snprintf(verdict, sizeof verdict, " target: filtered by text <= %.1fx unfiltered: %s (worst %.2fx)",
                      kTarget, worst <= kTarget ? "met" : "NOT met", worst);
        res.note(note + verdict);
    }
    cli_shell_filter_enable(0);
    install_fake_channel();
}

} // namespace vxb
