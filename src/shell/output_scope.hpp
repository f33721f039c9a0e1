// The way of a key action's output to the terminal: through the filters of
// the line while its command runs, then the pager when the session pages
// (the pager switch is on, and the session's terminal has at least two
// rows).  With neither, the output is written as it always was.
#pragma once

#include <optional>

#include "core/filter_chain.hpp"
#include "term/filter_run.hpp"
#include "term/rl_extra.hpp"
#include "vx-cli/cli_shell.h"

namespace cli::detail {

// The session pages its output now, on a screen of that size.
bool session_pages(cli_shell_t *shell, screen &s) noexcept;

class output_scope {
  public:
    // Pages the output from here on when the session pages; the output
    // begins at the start of a row.
    explicit output_scope(cli_shell_t *shell) noexcept;
    ~output_scope();
    output_scope(const output_scope &) = delete;
    output_scope &operator=(const output_scope &) = delete;

    // The output goes through the filters first, until end_filters().
    void filter(const filter_chain &chain) noexcept;
    // The filtered output has ended: its last line and counts go on.
    void end_filters() noexcept;
    // The user dropped the rest of the output at the pager.
    bool dropped() const noexcept;

  private:
    void route() noexcept;

    cli_shell_t *shell_;
    rl_extra &extra_;
    bool paging_ = false;
    std::optional<filter_run> filters_;
    std::optional<output_capture> capture_;
};

} // namespace cli::detail
