// The process-wide switches of the output additions: the filters after a
// "|" and the pager with the terminal's size.  Both are off at load, and
// the library then behaves exactly as without them; a host turns them on
// (cli_output.h).
#pragma once

namespace cli::detail {

// A typed line may end with output filters ("| include REGEX" ...).
bool filters_on() noexcept;
void set_filters_on(bool on) noexcept;

// Sessions on a terminal page their output and fit help text to its width.
bool pager_on() noexcept;
void set_pager_on(bool on) noexcept;

} // namespace cli::detail
