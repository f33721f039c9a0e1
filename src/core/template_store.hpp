// The registry's template store.
//
// Registered templates are read-only and live for the life of the process,
// so they are built from a few large blocks instead of one allocation per
// string, and identical positions (the same piece with the same help lines,
// such as a device ID parameter that thousands of commands share) are
// stored once and shared.  The structure of a stored template is exactly
// that of cli_cmd_new()'s.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vx-cli/cli_cmd.h"

namespace cli::detail {

enum class store_result { ok, no_memory, too_large };

// Builds a template in the store.  too_large: more positions or items than
// the builder's fixed tables hold (the caller uses cli_cmd_new() then).
// *secret (when given) tells whether the template has a secret parameter.
store_result store_cmd_new(uint8_t privilege, cli_handler_fn handler, const char *syntax,
                           const char *help, cli_cmd_t **out, bool *secret = nullptr) noexcept;

// Ends a batch of registrations: the tables that find identical positions
// and strings are released.  The templates stay; a later registration
// starts new tables.
void store_end_batch() noexcept;

// Bytes of template storage taken from the allocator so far.
std::size_t store_bytes() noexcept;

} // namespace cli::detail
