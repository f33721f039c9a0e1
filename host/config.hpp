// The library configuration the host starts.
#pragma once

namespace vx_host {

// Initialises the library: nodes, accounts (login when `auth`), commands.
// Returns false when the library could not be initialised.
bool configure_library(bool auth);

} // namespace vx_host
