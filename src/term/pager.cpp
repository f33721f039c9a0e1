// The pager of a key action's output.
#include "term/pager.hpp"

#include "core/atomic_field.hpp"
#include "vx-cli/cli_tty.h"

namespace {

constexpr int kCtrlC = 3;
constexpr uint32_t kTab = 8;

} // namespace

namespace cli::detail {

namespace {

// The byte takes a column.
bool shows(unsigned char c) noexcept {
    // UTF-8 continuation bytes (0x80 to 0xBF) take no column, so the two bytes C3 A9 count as one
    // character.
    return c >= 32 && c != 127 && (c & 0xC0) != 0x80;
}

} // namespace

void pager::begin(cli_rl_t *rl, uint32_t rows, uint32_t cols, const hooks &h) noexcept {
    rl_ = rl;
    hooks_ = h;
    used_ = 0;
    col_ = 0;
    row_open_ = false;
    escape_ = 0;
    dropping_ = false;
    resize(rows, cols);
}

// A screen of one row has no room for a line of output above the
// "--More--": 0 and 1 rows both mean no paging.
void pager::resize(uint32_t rows, uint32_t cols) noexcept {
    paging_ = rows >= 2;
    page_ = paging_ ? rows - 1 : 0;
    cols_ = cols;
}

// Follows the cursor for one byte: used_ counts completed rows, and row_open_ tells that the
// current one has been started.
void pager::apply(unsigned char c) noexcept {
    row_open_ = true;
    switch (c) {
    case '\n':
        ++used_;
        col_ = 0;
        row_open_ = false;
        return;
    case '\r':
        col_ = 0;
        return;
    case '\b':
        col_ = col_ > 0 ? col_ - 1 : 0;
        return;
    case '\t':
        // From column 3 a tab goes to 8, and from 8 to 16, or to 10 on a terminal 10 columns wide.
        col_ = (col_ / kTab + 1) * kTab;
        if (cols_ > 0 && col_ > cols_)
            col_ = cols_; // a tab stops at the right margin
        return;
    case 27:
        escape_ = 1;
        return;
    default:
        if (shows(c))
            ++col_;
        return;
    }
}

// The state outlives the call, so a line or an escape sequence may be split between writes.
void pager::write(const char *text, std::size_t len) noexcept {
    if (rl_ == nullptr || dropping_)
        return;
    std::size_t from = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (escape_ == 1) {
            escape_ = c == '[' ? 2 : 0;
            continue;
        }
        if (escape_ == 2) {
            // Parameters lie below 0x40, so in ESC [ 1 ; 3 1 m only the "m" ends the sequence.
            if (c >= 0x40 && c <= 0x7E)
                escape_ = 0;
            continue;
        }
        // The terminal wraps when a character comes after the last column:
        // the full row is complete, and the character begins the next.
        if (row_open_ && cols_ > 0 && col_ >= cols_ && shows(c)) {
            // Counting the wrap this late means that 80 characters and a newline on 80 columns
            // make one row, not two.
            ++used_;
            col_ = 0;
            row_open_ = false;
        }
        // A row past the screenful waits for the user.
        if (!row_open_ && paging_ && used_ >= page_) {
            // What precedes this byte is written before the prompt. As the check waits for a byte
            // of the next row, output that exactly fills the page ends without a prompt.
            write_to_terminal(rl_, text + from, i - from);
            from = i;
            if (!more()) {
                dropping_ = true;
                return;
            }
        }
        apply(c);
    }
    write_to_terminal(rl_, text + from, len - from);
}

bool pager::more() noexcept {
    cli_tty_printf(rl_->tty, "--More--");
    for (;;) {
        waiting_ = true;
        const int32_t key = load_acquire(rl_->closed) ? -1 : cli_tty_getchar(rl_->tty);
        waiting_ = false;
        if (key < 0 || load_acquire(rl_->closed))
            return false;
        if (hooks_.key_seen != nullptr)
            hooks_.key_seen(hooks_.ctx);
        // Enter may arrive as CR LF or CR NUL; the second byte is no answer and rings no bell.
        if (key == '\n' || key == 0)
            continue;
        if (key != ' ' && key != '\r' && key != 'q' && key != 'Q' && key != kCtrlC) {
            cli_tty_ding(rl_->tty);
            continue;
        }
        // Erases the prompt, so the next row starts at the left margin in its place.
        cli_tty_printf(rl_->tty, "\r%c[K", 27);
        if (key != ' ' && key != '\r')
            return false;
        if (hooks_.size_now != nullptr) {
            uint32_t rows = 0;
            uint32_t cols = 0;
            hooks_.size_now(hooks_.ctx, rows, cols);
            resize(rows, cols);
        }
        // Space allows a whole page, Enter one row: with a page of 23, used_ becomes 22. The test
        // for 0 keeps the subtraction from wrapping when the new size has turned paging off.
        used_ = key == ' ' || page_ == 0 ? 0 : page_ - 1;
        return true;
    }
}

} // namespace cli::detail
