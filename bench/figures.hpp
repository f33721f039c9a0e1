// The figures of one run, the final summary with the ratios to the better
// of the two libcli models, and the target checks (reported, never
// asserted).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vxb {

enum class unit { nanoseconds, bytes, count };

class figures {
public:
    // A measured figure under its id (see figures.cpp for the ids shown).
    void set(const std::string &id, double value, unit u);
    // A figure that could not be measured, and why.
    void unavailable(const std::string &id, const std::string &why);
    // The same for every figure of the summary whose id begins with prefix.
    void unavailable_all(const std::string &prefix, const std::string &why);
    std::optional<double> get(const std::string &id) const;
    // A line for the summary's notes (lines used, checks, conditions).
    void note(const std::string &text);
    // Facts about the run printed with the machine ("children pinned ...").
    void condition(const std::string &text);
    // Prints the summary table, the targets and the notes; markdown gives
    // tables that paste into the README.
    void print(std::FILE *f, bool markdown) const;

private:
    struct entry {
        double value = 0;
        unit u = unit::count;
        bool present = false;
        std::string why;
    };
    std::map<std::string, entry> entries_;
    std::vector<std::string> notes_, conditions_;
    std::string cell(const std::string &id) const;
    // The smaller of the two figures present (either id may be empty).
    std::optional<double> better(const std::string &a, const std::string &b) const;
    std::string ratio_cell(const std::string &num, const std::string &den,
                           const std::string &den_shared) const;
};

figures &results();

// One line naming the machine: CPUs, CPU model, virtualisation, kernel.
std::string machine_description();

} // namespace vxb
