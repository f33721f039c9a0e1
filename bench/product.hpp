// The product configuration as data: every command record the library
// registers, in its registration order, and lines that its templates accept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vx-cli/cli.h"

namespace vxb {

// Every command record of the library: those of the public headers and
// the catalogue's, in a fixed order (the same in every process).
struct record {
    const cli_cmd_entry_t *entry;
    const char *name;
};
const std::vector<record> &records();

// One registration of the product configuration: a record into a node.
// cmd is the library's template, in the process that read the node table.
struct registration {
    uint32_t node;
    uint32_t record; // index into records()
    const cli_cmd_t *cmd;
};

// After cli_product_init(): every node's commands in registration order,
// each traced back to its record.  Templates that no record explains are
// counted in *unmatched and left out.
std::vector<registration> read_product_configuration(uint32_t *unmatched);

// The list through a descriptor (a child's descriptor 4): text, one
// "node record" pair per line.
std::string registrations_text(const std::vector<registration> &regs);
int registrations_to_memfd(const std::vector<registration> &regs);
std::vector<registration> registrations_from_fd(int fd);

// A line that the template accepts with every position filled: keywords as
// written, the lowest value above the lower bound of a range, a sample MAC
// or IP address, "word" for a variable.
std::string typed_line(const cli_cmd_t *cmd);

// The words of a line, split at blanks; the words joined by one blank.
std::vector<std::string> words_of(const std::string &line);
std::string join(const std::vector<std::string> &words);
// Control characters shown as ".", cut after 160 characters (for notes).
std::string printable(std::string s);

// The node's command with the most positions (then the longest syntax)
// among those whose record name ends in suffix ("_set_cmd", "_get_cmd");
// NULL when there is none.
const registration *longest_command(const std::vector<registration> &regs, uint32_t node,
                                    const char *suffix);

} // namespace vxb
