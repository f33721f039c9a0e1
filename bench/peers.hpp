// The two libcli peers built from the product configuration, and their
// self-check (built only with libcli).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peer/peer.h"
#include "product.hpp"

namespace vxb {

// Whether each registration's record is one that the product registers in
// (nearly) every node: the built-ins and reg_op.  A libcli user knows
// those when writing the model; the shared model holds them once.
std::vector<bool> everywhere_rows(const std::vector<registration> &regs);

// The shared model's plan of every registration, ended (what a generator
// would emit as code and tables); NULL when memory runs out.
struct peer_plan *plan_shared(const std::vector<registration> &regs,
                              const std::vector<bool> &everywhere);

// A peer of the model holding every registration (through
// forward_to_channel): the per-command model registers them, the shared
// model loads plan (which must outlive the peer).  NULL when libcli fails.
struct peer *build_peer(peer_model model, const std::vector<registration> &regs,
                        struct peer_plan *plan = nullptr);

// The line typed for the library as the model takes it.
std::string peer_form(const struct peer *p, const registration &r, const std::string &line);

// The line with its last value made invalid: past the upper bound of a
// range, a MAC or IP address with a letter that none has; where any word
// is valid (a keyword, a variable), one more word.
std::string bad_last_value(const cli_cmd_t *cmd, const std::string &line);

// Runs every registration's line in its node's mode: its handler must run
// once with every word, and the line with a bad last value must be refused
// without running anything.  regs need their templates (cmd).
// The line: the library's typed line (typed_line()), where a piece that
// the library's parser drops is typed as written (*library_runs false).
std::string model_line(const registration &r, bool *library_runs);

struct peer_check {
    uint32_t total = 0, ran = 0, refused = 0;
    uint32_t library_cannot = 0; // lines with a piece that the library drops
    std::vector<std::string> failures; // the first few, with what libcli said
};
peer_check check_peer(struct peer *p, const std::vector<registration> &regs);

// Builds both models and checks each; lines gets one line per model and
// one per failure.  True when both pass.
bool check_peers(const std::vector<registration> &regs, std::vector<std::string> &lines);

// "libcli per command" or "libcli shared".
const char *model_name(peer_model model);
// One line of what registration made of the rows.
std::string counts_text(const peer_counts &c);

} // namespace vxb
