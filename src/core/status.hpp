// The internal status values of the library's operations (registration,
// matching, nodes, the editor's text edits, key actions).  Exported
// functions return them as their plain numbers; a key action's non-zero
// status rings the bell.
#pragma once

#include <cstdint>

namespace cli::detail {

enum class status : uint32_t {
    ok = 0,
    malformed = 1,    // a malformed syntax string or piece: nothing was built
    no_memory = 2,
    bad_argument = 3,
    no_match = 4,
    not_possible = 5, // the operation cannot be done in this state
};

constexpr uint32_t code(status s) noexcept { return static_cast<uint32_t>(s); }

} // namespace cli::detail
