// The filters and the pager on a key action's output.
#include "shell/output_scope.hpp"

#include "core/additions.hpp"
#include "vx-cli/cli_shell.h"

namespace cli::detail {

namespace {

// A key reported by the pager restarts the idle timer, so reading long output page by page counts
// as activity.
void key_seen(void *ctx) {
    cli_session_timeout_restart(static_cast<cli_shell_t *>(ctx));
}

void size_now(void *ctx, uint32_t &rows, uint32_t &cols) {
    screen s;
    // Asks again at each call, so a resize or a switched-off pager is noticed; 0 rows means the
    // session does not page now.
    rows = session_pages(static_cast<cli_shell_t *>(ctx), s) ? s.rows : 0;
    cols = s.cols;
}

} // namespace

// s is left untouched when the pager is off, but is filled in even when the screen turns out to be
// unfit, such as one with a single row.
bool session_pages(cli_shell_t *shell, screen &s) noexcept {
    if (!pager_on())
        return false;
    s = screen_of(shell->rl);
    return s.terminal && s.rows >= 2;
}

output_scope::output_scope(cli_shell_t *shell) noexcept
    : shell_(shell), extra_(extra_of(shell->rl)) {
    screen s;
    paging_ = session_pages(shell, s);
    if (!paging_)
        return;
    pager::hooks h;
    h.ctx = shell;
    h.key_seen = key_seen;
    h.size_now = size_now;
    extra_.paging.begin(shell->rl, s.rows, s.cols, h);
    route();
}

// The order matters: the filters flush their last output into the pager, then the capture that
// feeds the pager goes, and only then does paging end.
output_scope::~output_scope() {
    end_filters();
    capture_.reset();
    if (paging_)
        extra_.paging.end();
}

// Picks the first sink of the chain. Filters win over the pager because they already pass their
// output on to it; with neither, no capture is left and output goes straight out.
void output_scope::route() noexcept {
    output_sink *head = nullptr;
    if (filters_)
        head = &*filters_;
    else if (paging_)
        head = &extra_.paging;
    capture_.reset();
    if (head != nullptr)
        capture_.emplace(shell_->rl, head);
}

void output_scope::filter(const filter_chain &chain) noexcept {
    if (chain.size() == 0)
        return;
    // The filters' far end is fixed here, so paging_ must be settled before, as the constructor
    // does.
    output_sink &next = paging_ ? static_cast<output_sink &>(extra_.paging) : extra_.direct;
    filters_.emplace(chain, next);
    route();
}

void output_scope::end_filters() noexcept {
    if (!filters_)
        return;
    // The counts go through the capture's sinks, not cli_rl_printf().
    filters_->finish();
    // Emptied before route(), which would otherwise choose the filters again.
    filters_.reset();
    route();
}

bool output_scope::dropped() const noexcept {
    return paging_ && extra_.paging.dropping();
}

} // namespace cli::detail
