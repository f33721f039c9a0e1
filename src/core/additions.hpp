// The process-wide switches of the additions: the filters after a "|", the
// pager with the terminal's size, the usual editing keys and the help of
// large nodes.  All are off at load, and the library then behaves exactly
// as without them; a host turns them on (cli_output.h, cli_keys.h).
#pragma once

namespace cli::detail {

// A typed line may end with output filters ("| include REGEX" ...).
bool filters_on() noexcept;
void set_filters_on(bool on) noexcept;

// Sessions on a terminal page their output and fit help text to its width.
bool pager_on() noexcept;
void set_pager_on(bool on) noexcept;

// Line editors created from now on have the usual keys (Home, End,
// Delete, Ctrl-B/F/P/N/W, whole escape sequences) and shells Ctrl-Z.
bool keys_on() noexcept;
void set_keys_on(bool on) noexcept;

// "?" and Tab list a node's commands also past the candidate limit.
bool large_help_on() noexcept;
void set_large_help_on(bool on) noexcept;

} // namespace cli::detail
